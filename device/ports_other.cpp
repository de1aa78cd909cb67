// The serial backend's system side where no Linux interfaces exist: no
// product names beyond Qt's, no latency timer, no names of holders.
#include "device/serial_platform.h"

std::string Bridge_Product(const std::string&)
{
    return {};
}

void Set_Latency_Timer(int, const std::string&, std::uint8_t) {}

std::string Port_Holders(const std::string&)
{
    return {};
}

bool Port_Open_Elsewhere(const std::string&)
{
    return true;
}
