// The instrument's wire format as pure functions from bytes to values: no
// driver, no state, no windows. Every input is bounded; malformed input
// gives a defined result, never a read past the end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

// Where the payload of a reply starts: after the echo "CMD:<command>:OK" and
// its two-character line end, counted from where the echo was found, so
// bytes left over in front of it are dropped with it. Returns nullopt when
// the echo is missing; an offset equal to reply.size() means no payload.
std::optional<std::size_t> FindPayload(std::string_view reply, std::string_view command);

// An integer as the instrument writes it: optional leading blanks or tabs,
// an optional sign, decimal digits. nullopt when no digit follows; a value
// beyond int is clamped.
std::optional<int> ParseInt(std::string_view text);

// A decimal number ("23.5", " -4", "12,5" is read up to the comma): optional
// blanks, sign, digits, an optional fraction after a dot. nullopt without a
// digit.
std::optional<double> ParseDecimal(std::string_view text);

// The text up to the first CR or LF.
std::string_view CutLineEnd(std::string_view text);

// One event-log record: fixed columns, each field ended by a separator at a
// fixed offset. A record shorter than the layout gives empty fields; an
// empty slot of the ring starts with '#'.
struct EventRecordFields {
    bool empty = false;
    std::string timeStamp;      // columns 0..18
    std::string numbers[3];     // columns 20..22, 24..26, 28..30
    std::string value;          // columns 32..35
    std::string humidity;       // column 37 to the end
};
// Only the first `RECORD_MAX` bytes of a record count.
inline constexpr std::size_t RECORD_MAX = 127;
EventRecordFields ParseEventRecord(std::string_view record);

// A three-digit number with leading zeros as blanks ("007" -> "  7",
// "000" -> "  0").
std::string SuppressLeadingZeros(std::string number);

// One network of a scan reply: one line per network, fields separated by '|'
// and ended by CR. A network exists once its first field has ended; fields
// from the seventh on are ignored; a field keeps at most SCAN_FIELD_MAX bytes.
inline constexpr std::size_t SCAN_FIELD_MAX = 63;
struct ScanNetwork {
    std::string field1;
    std::string name;       // bytes as received
    std::string field3;
    std::string signal;     // dBm as text
    std::string security;
    std::string visibility;
    int fields = 1;         // how many fields of the line have ended
    // Secured unless the security field holds "open" in any case; a line
    // that ended before its security field counts as open.
    bool secured() const;
};
std::vector<ScanNetwork> ParseScanList(std::string_view reply);

// Signal strength class 1 (strongest) .. 4 (weakest) of a dBm text; only the
// integer part counts, a field without a number is the weakest.
int SignalClass(std::string_view dbm);

// An address "a.b.c.d\r\n": each part ends at '.' or CR; a part that never
// ends, or holds no number, is 0; parts after the fourth are dropped; a part
// keeps at most 15 characters. Values are reported as read, not clamped.
struct DottedAddress {
    int parts[4] = {0, 0, 0, 0};
};
DottedAddress ParseDottedAddress(std::string_view text);

}  // namespace wire
