#include "tests/support/network_support.h"

#include <cstdlib>

#include "app/desktop/state.h"
#include "base/shared.h"
#include "device/link.h"
#include "monitor/monitor.h"
#include "network/network.h"
#include "ui/ids.h"
#include "ui/system.h"
#include "ui/toolkit.h"

namespace {

std::string FirstWord(const std::string& command)
{
    return command.substr(0, command.find(' '));
}

// The argument of "WORD argument".
std::string Argument(const std::string& command)
{
    const std::size_t blank = command.find(' ');
    return blank == std::string::npos ? std::string() : command.substr(blank + 1);
}

}  // namespace

std::string NetworkModule::Reply(const std::string& command)
{
    const std::string word = FirstWord(command);
    if (silent.count(word) != 0) return "ERR\r\n";
    const std::string echo = "CMD:" + command + ":OK\r\n";

    if (word == "SCAN") return echo + scan;
    if (word == "WEB") return echo + web.substr(0, 1) + "\r\n";
    const std::pair<const char*, const std::string*> reads[] = {
        {"NS", &status},     {"RID", &ssid},      {"HST", &host},      {"LIP", &localIp},
        {"GIP", &gateway},   {"SUB", &subnet},    {"DNS", &dns},       {"MAC", &mac},
        {"RNTP1", &ntp[0]},  {"RNTP2", &ntp[1]},  {"RNTP3", &ntp[2]},  {"RPIN", &pin},
    };
    for (const auto& [name, value] : reads) {
        if (word == name) return echo + *value + "\r\n";
    }
    if (word == "WNTP1" || word == "WNTP2" || word == "WNTP3") ntp[word[4] - '1'] = Argument(command);
    if (word == "WPIN") pin = Argument(command);
    return echo;  // every write command is answered by its echo alone
}

bool LoadNetworkPanels()
{
    static char programName[] = "network_test";
    static char* argv[] = {programName, nullptr};
    if (InitCVIRTE(1, argv) == 0) return false;
    if (const char* buildDir = std::getenv("QUOREL_BUILD_DIR")) SetDataDirectory(buildDir);

    mainPanel = LoadPanel(0, "Quorel.uir", MAIN);
    networkPanel = LoadPanel(0, "Quorel.uir", NETWORK);
    if (mainPanel <= 0 || networkPanel <= 0) return false;

    const struct {
        const char* path;
        int* handle;
    } pictures[] = {
        {"Images/Connect.bmp", &connectBitmap}, {"Images/WIFI1.bmp", &signalBitmaps[1]},
        {"Images/WIFI2.bmp", &signalBitmaps[2]},     {"Images/WIFI3.bmp", &signalBitmaps[3]},
        {"Images/WIFI4.bmp", &signalBitmaps[4]},     {"Images/Open.bmp", &openBitmap},
        {"Images/Close.bmp", &closeBitmap},
    };
    for (const auto& picture : pictures) {
        if (GetBitmapFromFile(picture.path, picture.handle) != 0 || *picture.handle <= 0) return false;
    }
    return true;
}

void DiscardNetworkPanels()
{
    if (networkPanel > 0) DiscardPanel(networkPanel);
    if (mainPanel > 0) DiscardPanel(mainPanel);
    networkPanel = mainPanel = 0;
}
