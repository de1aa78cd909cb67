// Every command the program sends to the instrument, in one table: its
// request form, how long its reply is, and what its payload looks like.
//
// Callers build a command with MakeCommand(), which formats the request,
// refuses text arguments that would change what the instrument executes
// (control characters such as CR or LF) or that do not fit, and computes the
// expected reply length. Exchange() then runs the transaction into
// replyBuffer.
#pragma once

#include <cstddef>

// How the length of a reply is known.
enum class ReplyLength {
    Fixed,     // the whole reply has `fixedLength` bytes
    EchoOnly,  // no payload: command length + 9 (the echo and its line end)
    Variable,  // -1: the reply ends when the line goes quiet
};

// What the payload holds (after the echo line).
enum class Payload {
    None,
    Text,        // text line
    Integer,     // optionally signed decimal after optional blanks
    Character,   // a single character
    DottedQuad,  // "a.b.c.d" ended by CR LF, not cut
    EventRecord, // fixed-column event-log record
    ScanList,    // one line per network, fields separated by "|"
};

struct CommandSpec {
    const char* format;  // printf form of the request: "RV", "TSS %2d", "WDN %s"
    ReplyLength length;
    int fixedLength;     // whole reply length for ReplyLength::Fixed, else 0
    Payload payload;
    bool cut;            // the payload is cut at its line end before use
    int bufferSize;      // the command text's limit in bytes, NUL included
};

namespace cmd {
// Identity and clock.
inline constexpr CommandSpec ID{"ID", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec TSS{"TSS %2d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TSM{"TSM %2d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TSH{"TSH %2d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TSD{"TSD %2d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TSO{"TSO %2d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TSY{"TSY %4d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TSW{"TSW %4d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec TIME{"TIME", ReplyLength::Fixed, 37, Payload::Text, true, 8};

// Live values.
inline constexpr CommandSpec USB{"USB", ReplyLength::Fixed, 18, Payload::Text, true, 8};
inline constexpr CommandSpec TM{"TM", ReplyLength::Fixed, 17, Payload::Text, true, 8};
inline constexpr CommandSpec RH{"RH", ReplyLength::Fixed, 17, Payload::Text, true, 8};
inline constexpr CommandSpec RV{"RV", ReplyLength::Fixed, 16, Payload::Integer, true, 8};
inline constexpr CommandSpec RS{"RS", ReplyLength::Fixed, 16, Payload::Integer, true, 8};
inline constexpr CommandSpec BV{"BV", ReplyLength::Fixed, 16, Payload::Integer, true, 8};
inline constexpr CommandSpec BS{"BS", ReplyLength::Fixed, 16, Payload::Integer, true, 8};
inline constexpr CommandSpec YV{"YV", ReplyLength::Fixed, 16, Payload::Integer, true, 8};
inline constexpr CommandSpec YS{"YS", ReplyLength::Fixed, 16, Payload::Integer, true, 8};

// Device settings. "WDN %s" is built in 48 bytes: a name of at most 43.
inline constexpr CommandSpec RDN{"RDN", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec RTZ{"RTZ", ReplyLength::Variable, 0, Payload::Integer, true, 8};
inline constexpr CommandSpec RDST{"RDST", ReplyLength::Fixed, 16, Payload::Character, true, 8};
inline constexpr CommandSpec WDN{"WDN %s", ReplyLength::EchoOnly, 0, Payload::None, false, 48};
inline constexpr CommandSpec WTZ{"WTZ %d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};
inline constexpr CommandSpec WDST{"WDST %d", ReplyLength::EchoOnly, 0, Payload::None, false, 16};

// Event log.
inline constexpr CommandSpec PNT{"PNT", ReplyLength::Fixed, 17, Payload::Integer, true, 8};
inline constexpr CommandSpec REL{"REL %d", ReplyLength::Variable, 0, Payload::EventRecord, true, 16};
inline constexpr CommandSpec RST{"RST", ReplyLength::EchoOnly, 0, Payload::None, false, 8};

// Network. "WNTPn %s" holds at most 47 characters (a name of 41), "WPIN %s"
// at most 31 (a PIN of 26), "FIX ..." at most 79; "WID %s" and "PW %s"
// carry names and passwords of at most 32 characters.
inline constexpr CommandSpec NS{"NS", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec WEB{"WEB", ReplyLength::Fixed, 15, Payload::Character, false, 8};
inline constexpr CommandSpec RID{"RID", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec HST{"HST", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec LIP{"LIP", ReplyLength::Variable, 0, Payload::DottedQuad, false, 8};
inline constexpr CommandSpec GIP{"GIP", ReplyLength::Variable, 0, Payload::DottedQuad, false, 8};
inline constexpr CommandSpec SUB{"SUB", ReplyLength::Variable, 0, Payload::DottedQuad, false, 8};
inline constexpr CommandSpec DNS{"DNS", ReplyLength::Variable, 0, Payload::DottedQuad, false, 8};
inline constexpr CommandSpec MAC{"MAC", ReplyLength::Fixed, 31, Payload::Text, true, 8};
inline constexpr CommandSpec RNTP1{"RNTP1", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec RNTP2{"RNTP2", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec RNTP3{"RNTP3", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec RPIN{"RPIN", ReplyLength::Variable, 0, Payload::Text, true, 8};
inline constexpr CommandSpec WNTP1{"WNTP1 %s", ReplyLength::EchoOnly, 0, Payload::None, false, 48};
inline constexpr CommandSpec WNTP2{"WNTP2 %s", ReplyLength::EchoOnly, 0, Payload::None, false, 48};
inline constexpr CommandSpec WNTP3{"WNTP3 %s", ReplyLength::EchoOnly, 0, Payload::None, false, 48};
inline constexpr CommandSpec WPIN{"WPIN %s", ReplyLength::EchoOnly, 0, Payload::None, false, 32};
inline constexpr CommandSpec FIX{"FIX %d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d", ReplyLength::EchoOnly, 0,
                                 Payload::None, false, 80};
inline constexpr CommandSpec SCAN{"SCAN", ReplyLength::Variable, 0, Payload::ScanList, false, 8};
inline constexpr CommandSpec WID{"WID %s", ReplyLength::EchoOnly, 0, Payload::None, false, 64};
inline constexpr CommandSpec PW{"PW %s", ReplyLength::EchoOnly, 0, Payload::None, false, 64};
inline constexpr CommandSpec PW_EMPTY{"PW", ReplyLength::EchoOnly, 0, Payload::None, false, 8};
inline constexpr CommandSpec CON{"CON", ReplyLength::EchoOnly, 0, Payload::None, false, 8};
}  // namespace cmd

// A command ready to send.
struct Command {
    char text[256] = {};
    int expectedLength = 0;  // what Send_Command is told to expect
};

// Why a command could not be built.
enum class BuildResult {
    Ok,
    ControlCharacter,  // a text argument holds CR, LF or another control character
    TooLong,           // the command does not fit its buffer
};

// Builds commands without argument, with one integer, with one text, or
// (FIX) with sixteen integers. The entry must take that kind of argument.
BuildResult MakeCommand(Command& out, const CommandSpec& entry);
BuildResult MakeCommand(Command& out, const CommandSpec& entry, int value);
BuildResult MakeCommand(Command& out, const CommandSpec& entry, const char* text);
BuildResult MakeFixCommand(Command& out, const int octets[16]);

// True when `text` holds no control character (below 0x20, or 0x7F).
bool IsSendableText(const char* text);

// Runs the transaction for a built command into replyBuffer and, for entries
// with `cut`, cuts the payload at its line end. Returns true when the
// instrument is still open afterwards (ftHandle not null).
bool Exchange(const CommandSpec& entry, const Command& command);
// Builds and runs a command without argument.
bool Exchange(const CommandSpec& entry);

// Reads an integer as the instrument writes it: optional leading blanks, an
// optional sign, decimal digits. Returns false (and leaves *value) when no
// digit follows; a value beyond int is clamped.
bool ParseInstrumentInt(const char* text, int* value);

// The message that tells the operator why a text argument was refused;
// nullptr for BuildResult::Ok.
struct LocalMessage;
const LocalMessage* RefusalMessage(BuildResult why);
