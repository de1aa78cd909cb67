// wire::ParseScanList on any bytes as a "SCAN" payload, with the signal class
// and the lock of every network found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device/wire.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool FieldOk(const std::string& field)
{
    return field.size() <= wire::SCAN_FIELD_MAX && field.find_first_of(std::string_view("|\r\n\0", 4)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::vector<wire::ScanNetwork> networks = wire::ParseScanList(reply);

    // A network exists for each first field that ended ('|' or CR), so never
    // more than there are separators before the first NUL.
    const std::string_view text = reply.substr(0, reply.find('\0'));
    std::size_t separators = 0;
    for (char c : text) separators += (c == '|' || c == '\r') ? 1 : 0;
    Check(networks.size() <= separators);

    for (const wire::ScanNetwork& network : networks) {
        Check(network.fields >= 1 && network.fields <= 7);
        Check(FieldOk(network.field1) && FieldOk(network.name) && FieldOk(network.field3) &&
              FieldOk(network.signal) && FieldOk(network.security) && FieldOk(network.visibility));
        const int signalClass = wire::SignalClass(network.signal);
        Check(signalClass >= 1 && signalClass <= 4);
        const bool secured = network.secured();
        if (network.fields < 5) Check(!secured);
        // Secured unless the security field says "open" in any case.
        std::string lower = network.security;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (network.fields >= 5) Check(secured == (lower.find("open") == std::string::npos));
    }
    // The signal class of the raw bytes too: only the integer part counts.
    const int rawClass = wire::SignalClass(reply);
    Check(rawClass >= 1 && rawClass <= 4);
    return 0;
}
