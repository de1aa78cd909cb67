// The number and line parsers of the instrument's payloads (wire::ParseInt,
// wire::ParseDecimal, wire::CutLineEnd) and the echo search
// (wire::FindPayload), each against a plain reading of its contract.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device/wire.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

struct Number {
    std::size_t begin = 0;  // first digit
    std::size_t end = 0;    // past the last integer digit
    bool negative = false;
};

// Blanks or tabs, an optional sign, then where the digits run.
Number Scan(std::string_view text)
{
    Number n;
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) i = text.size();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) n.negative = text[i++] == '-';
    n.begin = n.end = i;
    while (n.end < text.size() && text[n.end] >= '0' && text[n.end] <= '9') ++n.end;
    return n;
}

void CheckInt(std::string_view text)
{
    const std::optional<int> value = wire::ParseInt(text);
    const Number n = Scan(text);
    Check(value.has_value() == (n.end > n.begin));
    if (!value) return;
    std::string_view digits = text.substr(n.begin, n.end - n.begin);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    long long expected = 0;
    if (digits.size() > 10) {
        expected = n.negative ? INT32_MIN : INT32_MAX;
    } else {
        expected = std::stoll(std::string(digits));
        if (n.negative) expected = -expected;
        if (expected > INT32_MAX) expected = INT32_MAX;
        if (expected < INT32_MIN) expected = INT32_MIN;
    }
    Check(*value == expected);
}

void CheckDecimal(std::string_view text)
{
    const std::optional<double> value = wire::ParseDecimal(text);
    const Number n = Scan(text);
    std::size_t fractionEnd = n.end;
    if (fractionEnd < text.size() && text[fractionEnd] == '.') {
        ++fractionEnd;
        while (fractionEnd < text.size() && text[fractionEnd] >= '0' && text[fractionEnd] <= '9') ++fractionEnd;
    }
    const bool fractionDigits = fractionEnd > n.end + 1;
    Check(value.has_value() == (n.end > n.begin || fractionDigits));
    if (!value) return;
    Check(std::isfinite(*value));
    if (*value != 0.0) Check(std::signbit(*value) == n.negative);
    // Short numbers are read exactly as strtod reads them.
    if (n.end - n.begin <= 9 && fractionEnd - n.end <= 10) {
        const std::string plain(text.substr(n.begin, fractionEnd - n.begin));
        double expected = plain == "." ? 0.0 : std::strtod(plain.c_str(), nullptr);
        if (n.negative) expected = -expected;
        Check(std::fabs(*value - expected) <= 1e-9 * (1.0 + std::fabs(expected)));
    }
}

void CheckCutLineEnd(std::string_view text)
{
    const std::string_view line = wire::CutLineEnd(text);
    Check(line.data() == text.data() && line.size() <= text.size());
    Check(line.find_first_of("\r\n") == std::string_view::npos);
    Check(line.size() == text.size() || text[line.size()] == '\r' || text[line.size()] == '\n');
}

// The first byte tells how many of the next bytes form the command; the rest
// is the reply.
void CheckFindPayload(std::string_view input)
{
    if (input.empty()) return;
    const std::size_t commandLength = static_cast<unsigned char>(input[0]) % 32;
    input.remove_prefix(1);
    const std::string_view command = input.substr(0, commandLength);
    const std::string_view reply = input.substr(command.size());
    const std::optional<std::size_t> start = wire::FindPayload(reply, command);

    const std::string echo = "CMD:" + std::string(command) + ":OK";
    const std::string_view text = reply.substr(0, reply.find('\0'));
    const std::size_t found = text.find(echo);
    Check(start.has_value() == (found != std::string_view::npos));
    if (!start) return;
    Check(*start == std::min(found + echo.size() + 2, text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckInt(text);
    CheckDecimal(text);
    CheckCutLineEnd(text);
    CheckFindPayload(text);
    return 0;
}
