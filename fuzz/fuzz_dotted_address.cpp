// wire::ParseDottedAddress on any bytes as an address payload ("a.b.c.d\r\n").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const wire::DottedAddress address = wire::ParseDottedAddress(text);

    // A part is read from at most 15 characters: blanks, a sign and at most
    // 14 digits can not reach beyond int, so values are those of ParseInt
    // on the part's text; a part that never ended stays 0.
    std::size_t ended = 0;
    for (char c : text.substr(0, text.find('\0'))) ended += (c == '.' || c == '\r') ? 1 : 0;
    for (std::size_t i = ended; i < 4; ++i) {
        if (address.parts[i] != 0) std::abort();
    }
    // Parsing an address rebuilt from the parts gives the same parts.
    std::string rebuilt;
    for (int i = 0; i < 4; ++i) rebuilt += std::to_string(address.parts[i]) + (i < 3 ? "." : "\r\n");
    const wire::DottedAddress again = wire::ParseDottedAddress(rebuilt);
    for (int i = 0; i < 4; ++i) {
        if (again.parts[i] != address.parts[i]) std::abort();
    }
    return 0;
}
