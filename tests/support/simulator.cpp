#include "tests/support/simulator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/ft_driver.h"

std::string Simulator_Program()
{
    const char* build = std::getenv("QUOREL_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/quorel-sim";
}

void List_Simulator_Port(const std::string& port)
{
    setenv("QUOREL_PORTS", (port + "=" + SIMULATOR_DESCRIPTION).c_str(), 1);
}

int Listed_Device_Index(const char* description)
{
    char buffers[FT_MAX_DEVICES][FT_DESCRIPTION_SIZE] = {};
    char* pointers[FT_MAX_DEVICES + 1] = {};
    for (int i = 0; i < FT_MAX_DEVICES; ++i) pointers[i] = buffers[i];
    std::uint32_t count = 0;
    if (FT_ListDevices(pointers, &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) return -1;
    for (std::uint32_t i = 0; i < count && i < FT_MAX_DEVICES; ++i)
        if (std::strcmp(buffers[i], description) == 0) return static_cast<int>(i);
    return -1;
}
