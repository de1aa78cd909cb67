// wire::ParseEventRecord on any bytes as one "REL n" payload: every field is
// the record's text at its fixed columns, never beyond RECORD_MAX or a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/wire.h"

namespace {

// The text a field must hold: the record (cut at RECORD_MAX and its first
// NUL) from `start`, at most `length` bytes.
std::string Expected(std::string_view text, std::size_t start, std::size_t length)
{
    if (start >= text.size()) return {};
    return std::string(text.substr(start, length));
}

void Check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view record(reinterpret_cast<const char*>(data), size);
    const wire::EventRecordFields fields = wire::ParseEventRecord(record);

    std::string_view text = record.substr(0, wire::RECORD_MAX);
    text = text.substr(0, text.find('\0'));
    Check(fields.empty == (!text.empty() && text[0] == '#'));
    if (fields.empty) {
        Check(fields.timeStamp.empty() && fields.value.empty() && fields.humidity.empty());
        return 0;
    }
    Check(fields.timeStamp == Expected(text, 0, 19));
    Check(fields.numbers[0] == Expected(text, 20, 3));
    Check(fields.numbers[1] == Expected(text, 24, 3));
    Check(fields.numbers[2] == Expected(text, 28, 3));
    Check(fields.value == Expected(text, 32, 4));
    Check(fields.humidity == Expected(text, 37, std::string_view::npos));
    for (const std::string& number : fields.numbers) {
        const std::string shown = wire::SuppressLeadingZeros(number);
        Check(shown.size() == number.size());
        if (!number.empty() && number[0] != '0') Check(shown == number);
    }
    return 0;
}
