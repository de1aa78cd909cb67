// The device-list pieces shared by the serial backend and the fake
// instrument: filling the description buffers and parsing QUOREL_PORTS.
#include <algorithm>
#include <cstring>

#include "device/ft_driver.h"
#include "device/serial_backend.h"

std::uint32_t Fill_Device_Descriptions(char* descriptions[], const std::vector<std::string>& names)
{
    std::uint32_t filled = 0;
    while (filled < static_cast<std::uint32_t>(FT_MAX_DEVICES) && filled < names.size() &&
           descriptions[filled] != nullptr) {
        const std::string& name = names[filled];
        std::size_t length = std::min<std::size_t>(name.size(), FT_DESCRIPTION_SIZE - 1);
        // Do not leave half a UTF-8 character at the cut.
        if (length < name.size()) {
            while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
                --length;
            }
        }
        std::memcpy(descriptions[filled], name.data(), length);
        descriptions[filled][length] = '\0';
        ++filled;
    }
    return filled;
}

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<ListedPort> Parse_Port_List(const char* text)
{
    std::vector<ListedPort> ports;
    if (text == nullptr) {
        return ports;
    }
    const std::string all(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string entry = all.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        ListedPort port;
        port.path = Trim(entry.substr(0, equals));
        if (equals != std::string::npos) {
            port.description = entry.substr(equals + 1);
        }
        if (port.description.empty()) {
            port.description = port.path;
        }
        if (!port.path.empty()) {
            ports.push_back(std::move(port));
        }
        start = end + 1;
    }
    return ports;
}
