// Stored_Language on any stored setting: the first byte is the fallback
// language, the rest the stored text, read as the program reads it (up to
// its first NUL) and as the 20-byte buffer of the start-up holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/desktop/shell.h"
#include "base/shared.h"

namespace {

int Expected(const std::string& stored, int fallback)
{
    if (stored.find("FR") != std::string::npos) return LANGUAGE_FRENCH;
    if (stored.find("EN") != std::string::npos) return LANGUAGE_ENGLISH;
    if (stored.find("DE") != std::string::npos) return LANGUAGE_GERMAN;
    return fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const int fallback = static_cast<int>(data[0] % 4) - 1;  // -1 (none of the three) .. 2
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string stored = bytes.substr(0, bytes.find('\0'));
    if (Stored_Language(stored.c_str(), fallback) != Expected(stored, fallback)) std::abort();

    char buffer[20] = {};
    stored.copy(buffer, sizeof buffer - 1);
    if (Stored_Language(buffer, fallback) != Expected(std::string(buffer), fallback)) std::abort();
    return 0;
}
