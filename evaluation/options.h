// The command line of quorel-evaluate.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "evaluation/inputs.h"

namespace quorel::evaluation {

struct Options {
    std::vector<std::string> configs;
    std::optional<alarms::GeoPoint> site;
    double radiusKm = DEFAULT_RADIUS_KM;
    std::map<std::string, alarms::GeoPoint> positions;
    std::optional<std::string> lightning;
    std::optional<std::string> network;  // a lightning-location network's flashes
    double networkLatencyS = 0;          // their delay where received_utc is empty
    std::optional<std::string> alarmsOut;
    std::optional<std::string> flashesOut;
    bool json = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> inputs;
};

// `--opt VALUE` or `--opt=VALUE`; none with `*error` for anything refused.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, int lang, std::string* error);
std::string UsageText(int lang);
// "quorel-evaluate 1.21.0", what --version prints.
std::string EvaluateVersionText();

}  // namespace quorel::evaluation
