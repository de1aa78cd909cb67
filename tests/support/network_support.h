// Test helpers of the network dialog: a scripted WLAN module that answers
// the instrument's network commands, and the panels and pictures the dialog
// works on.
#pragma once

#include <set>
#include <string>

struct NetworkModule {
    std::string status = "CONNECTED";  // "NS" payload
    std::string web = "1";             // "WEB" payload, one character
    std::string ssid = "HomeNet";
    std::string host = "quorel-7";
    std::string localIp = "192.168.1.20";
    std::string gateway = "192.168.1.1";
    std::string subnet = "255.255.255.0";
    std::string dns = "192.168.1.2";
    std::string mac = "AA:BB:CC:DD:EE:FF";  // 17 characters: "MAC" has a fixed length
    std::string ntp[3] = {"pool.ntp.org", "time.nist.gov", "ptbtime1.ptb.de"};
    std::string pin = "1234";
    std::string scan;  // the whole "SCAN" payload, line ends included
    // Commands answered without their echo (matched by their first word).
    std::set<std::string> silent;

    // The complete reply to one command line: echo, line end, payload.
    // Write commands change the module's values.
    std::string Reply(const std::string& command);
};

// Loads the main and network panels and the seven pictures from the build
// directory (QUOREL_BUILD_DIR) into the globals. False when one is missing.
bool LoadNetworkPanels();
// Discards the panels loaded by LoadNetworkPanels.
void DiscardNetworkPanels();
