#include <cstddef>

#include "device/commands.h"
#include "network/network.h"

namespace {

// The parts of an address are octets of one to three digits; anything longer
// is not an address part, so what goes beyond this is dropped.
constexpr std::size_t PART_TEXT_MAX = 15;

// A part without a number counts as 0.
int PartValue(const char* text)
{
    int value = 0;
    return ParseInstrumentInt(text, &value) ? value : 0;
}

}  // namespace

void Parse_Dotted_Address(const char* text, int* part1, int* part2, int* part3, int* part4)
{
    int* const parts[4] = {part1, part2, part3, part4};
    // Every address starts from zeros: a part that never ends must not show
    // the value of an address parsed before.
    for (int* part : parts) {
        if (part != nullptr) *part = 0;
    }
    if (text == nullptr) return;

    char partText[PART_TEXT_MAX + 1] = {};
    std::size_t length = 0;
    int index = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.' || *p == '\r') {
            partText[length] = '\0';
            if (index < 4 && parts[index] != nullptr) *parts[index] = PartValue(partText);
            if (index < 4) ++index;  // parts after the fourth are dropped
            length = 0;
        } else if (length < PART_TEXT_MAX) {
            partText[length++] = *p;
        }
    }
}
