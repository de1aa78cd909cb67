#include "device/commands.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "device/link.h"
#include "device/transaction.h"
#include "device/wire.h"

namespace {

int ExpectedLength(const CommandSpec& entry, const char* text)
{
    switch (entry.length) {
    case ReplyLength::Fixed: return entry.fixedLength;
    case ReplyLength::EchoOnly: return static_cast<int>(std::strlen(text)) + 9;
    case ReplyLength::Variable: break;
    }
    return -1;
}

// Every command goes through here: the text must fit the command's own
// buffer and the transaction's limit.
BuildResult Finish(Command& out, const CommandSpec& entry, int written)
{
    const int limit = entry.bufferSize < static_cast<int>(sizeof out.text) ? entry.bufferSize
                                                                          : static_cast<int>(sizeof out.text);
    if (written < 0 || written >= limit || written > MAX_COMMAND_LENGTH) {
        out.text[0] = '\0';
        out.expectedLength = 0;
        return BuildResult::TooLong;
    }
    out.expectedLength = ExpectedLength(entry, out.text);
    return BuildResult::Ok;
}

const LocalMessage controlCharacterRefused{
    {{"Eingabefehler", "Input error", "Erreur de saisie"}},
    {{"Der Text enthält Steuerzeichen und wurde nicht gesendet.",
      "The text contains control characters and was not sent.",
      "Le texte contient des caractères de contrôle et n'a pas été envoyé."}}};
const LocalMessage tooLongRefused{
    {{"Eingabefehler", "Input error", "Erreur de saisie"}},
    {{"Der Text ist zu lang und wurde nicht gesendet.", "The text is too long and was not sent.",
      "Le texte est trop long et n'a pas été envoyé."}}};

}  // namespace

bool IsSendableText(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) return false;
    }
    return true;
}

BuildResult MakeCommand(Command& out, const CommandSpec& entry)
{
    return Finish(out, entry, std::snprintf(out.text, sizeof out.text, "%s", entry.format));
}

BuildResult MakeCommand(Command& out, const CommandSpec& entry, int value)
{
    return Finish(out, entry, std::snprintf(out.text, sizeof out.text, entry.format, value));
}

BuildResult MakeCommand(Command& out, const CommandSpec& entry, const char* text)
{
    // A CR inside an argument would end the command early and make the
    // instrument run the rest as a second command.
    if (!IsSendableText(text)) {
        out.text[0] = '\0';
        out.expectedLength = 0;
        return BuildResult::ControlCharacter;
    }
    return Finish(out, entry, std::snprintf(out.text, sizeof out.text, entry.format, text));
}

BuildResult MakeFixCommand(Command& out, const int o[16])
{
    return Finish(out, cmd::FIX,
                  std::snprintf(out.text, sizeof out.text, cmd::FIX.format, o[0], o[1], o[2], o[3], o[4], o[5],
                                o[6], o[7], o[8], o[9], o[10], o[11], o[12], o[13], o[14], o[15]));
}

bool Exchange(const CommandSpec& entry, const Command& command)
{
    Send_Command(command.expectedLength, replyBuffer, command.text);
    if (ftHandle == nullptr) return false;
    if (entry.cut) Cut_Line_End(replyBuffer);
    return true;
}

bool Exchange(const CommandSpec& entry)
{
    Command command;
    if (MakeCommand(command, entry) != BuildResult::Ok) return ftHandle != nullptr;
    return Exchange(entry, command);
}

bool ParseInstrumentInt(const char* text, int* value)
{
    const std::optional<int> parsed = wire::ParseInt(text);
    if (!parsed) return false;
    *value = *parsed;
    return true;
}

const LocalMessage* RefusalMessage(BuildResult why)
{
    switch (why) {
    case BuildResult::ControlCharacter: return &controlCharacterRefused;
    case BuildResult::TooLong: return &tooLongRefused;
    case BuildResult::Ok: break;
    }
    return nullptr;
}
