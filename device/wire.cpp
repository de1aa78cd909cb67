#include "device/wire.h"

#include <climits>

namespace wire {

std::optional<std::size_t> FindPayload(std::string_view reply, std::string_view command)
{
    std::string echo = "CMD:";
    echo.append(command);
    echo.append(":OK");
    // A NUL ends the reply as text: what follows it is never payload.
    const std::size_t textEnd = reply.find('\0');
    if (textEnd != std::string_view::npos) reply = reply.substr(0, textEnd);
    const std::size_t found = reply.find(echo);
    if (found == std::string_view::npos) return std::nullopt;
    const std::size_t start = found + echo.size() + 2;
    return start < reply.size() ? start : reply.size();
}

namespace {

// Steps `i` over leading blanks and a sign; true for a minus.
bool SkipBlanksAndSign(std::string_view text, std::size_t& i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
    return false;
}

}  // namespace

std::optional<int> ParseInt(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    long long number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (number <= INT_MAX) number = number * 10 + (text[i] - '0');
    }
    if (negative) number = -number;
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    return static_cast<int>(number);
}

std::optional<double> ParseDecimal(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = SkipBlanksAndSign(text, i);
    double value = 0.0;
    bool digits = false;
    // Nine integer digits are plenty for any reading; more are dropped so
    // that the result stays finite.
    int integerDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        if (integerDigits < 9 || value == 0.0) {
            value = value * 10.0 + (text[i] - '0');
            if (value != 0.0) ++integerDigits;
        }
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        for (int kept = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++kept) {
            digits = true;
            if (kept < 9) {
                value += (text[i] - '0') * scale;
                scale /= 10.0;
            }
        }
    }
    if (!digits) return std::nullopt;
    return negative ? -value : value;
}

std::string_view CutLineEnd(std::string_view text)
{
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

namespace {

// The record's field layout: [start, separator).
struct Column {
    std::size_t start;
    std::size_t separator;  // npos: to the end
};
constexpr Column TIME_STAMP{0, 19};
constexpr Column NUMBERS[3] = {{20, 23}, {24, 27}, {28, 31}};
constexpr Column VALUE{32, 36};
constexpr Column HUMIDITY{37, std::string_view::npos};

// A field is text: it ends at its separator or at the first NUL.
std::string Field(std::string_view record, Column column)
{
    if (column.start >= record.size()) return {};
    std::string_view field = record.substr(column.start);
    if (column.separator != std::string_view::npos) field = field.substr(0, column.separator - column.start);
    const std::size_t nul = field.find('\0');
    if (nul != std::string_view::npos) field = field.substr(0, nul);
    return std::string(field);
}

}  // namespace

EventRecordFields ParseEventRecord(std::string_view record)
{
    if (record.size() > RECORD_MAX) record = record.substr(0, RECORD_MAX);
    const std::size_t nul = record.find('\0');
    if (nul != std::string_view::npos) record = record.substr(0, nul);
    EventRecordFields fields;
    fields.empty = !record.empty() && record[0] == '#';
    if (fields.empty) return fields;
    fields.timeStamp = Field(record, TIME_STAMP);
    for (int i = 0; i < 3; ++i) fields.numbers[i] = Field(record, NUMBERS[i]);
    fields.value = Field(record, VALUE);
    fields.humidity = Field(record, HUMIDITY);
    return fields;
}

std::string SuppressLeadingZeros(std::string number)
{
    if (number.empty() || number[0] != '0') return number;
    number[0] = ' ';
    if (number.size() > 1 && number[1] == '0') number[1] = ' ';
    return number;
}

bool ScanNetwork::secured() const
{
    // A line that ended before its security field shows no lock: joined
    // without a password.
    if (fields < 5) return false;
    static constexpr std::string_view word = "open";
    for (std::size_t start = 0; start + word.size() <= security.size(); ++start) {
        std::size_t i = 0;
        while (i < word.size()) {
            char c = security[start + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) break;
            ++i;
        }
        if (i == word.size()) return false;
    }
    return true;
}

std::vector<ScanNetwork> ParseScanList(std::string_view reply)
{
    std::vector<ScanNetwork> networks;
    std::string field;
    int fieldNumber = 1;
    bool hasRecord = false;  // the line's first field has ended
    for (char c : reply) {
        if (c == '\0') break;
        if (c == '\n') {
            fieldNumber = 1;
            hasRecord = false;
            field.clear();
        } else if (c == '|' || c == '\r') {
            if (fieldNumber == 1) {
                networks.emplace_back();
                networks.back().field1 = field;
                hasRecord = true;
            } else if (hasRecord) {
                ScanNetwork& network = networks.back();
                switch (fieldNumber) {
                case 2: network.name = field; break;
                case 3: network.field3 = field; break;
                case 4: network.signal = field; break;
                case 5: network.security = field; break;
                case 6: network.visibility = field; break;
                default: break;  // fields from the seventh on carry nothing we show
                }
                if (fieldNumber > network.fields) network.fields = fieldNumber;
            }
            field.clear();
            if (fieldNumber < 7) ++fieldNumber;
        } else if (field.size() < SCAN_FIELD_MAX) {
            field.push_back(c);
        }
    }
    return networks;
}

int SignalClass(std::string_view dbm)
{
    const std::optional<int> level = ParseInt(dbm);
    if (!level) return 4;
    if (*level >= -70) return 1;
    if (*level >= -77) return 2;
    if (*level >= -90) return 3;
    return 4;
}

DottedAddress ParseDottedAddress(std::string_view text)
{
    // The parts of an address are octets of one to three digits; anything
    // longer is not an address part, so what goes beyond this is dropped.
    constexpr std::size_t PART_TEXT_MAX = 15;
    DottedAddress address;
    std::string part;
    int index = 0;
    for (char c : text) {
        if (c == '\0') break;
        if (c == '.' || c == '\r') {
            if (index < 4) {
                address.parts[index] = ParseInt(part).value_or(0);
                ++index;
            }
            part.clear();
        } else if (part.size() < PART_TEXT_MAX) {
            part.push_back(c);
        }
    }
    return address;
}

}  // namespace wire
