// The evaluation of the warning: recorded readings replayed through the
// alarm engine (the same object that raises the alarms live), once per
// configuration compared, and the warnings scored against reference
// lightning. Shared by quorel-evaluate and the desktop's View → Evaluate the
// warning…; runs in bounded steps so a window can drive it from a timer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarms/level_rule.h"
#include "alarms/lightning.h"
#include "alarms/scoring.h"
#include "alarms/warning_rule.h"
#include "evaluation/inputs.h"
#include "history/replay.h"

namespace quorel::evaluation {

struct Setup {
    std::vector<std::string> inputs;  // history databases, or CSV files (*.csv)
    std::vector<Configuration> configs;
    alarms::GeoPoint site = alarms::LIBRARY_SITE;
    double radiusKm = DEFAULT_RADIUS_KM;
    std::map<std::string, alarms::GeoPoint> positions;  // by identity; else the site
    // The ground flashes of the reference (cloud flashes left out); none:
    // no reference given.
    std::optional<std::vector<alarms::ReferenceFlash>> flashes;
    std::string lightningName;
    // A lightning-location network's flashes, in the order they arrived:
    // replayed with the readings through the same engines (placed round
    // each instrument's position, else the site); without inputs, scored
    // alone round the site over the file's span.
    std::optional<std::vector<NetworkFlash>> network;
    bool keepFlashes = false;  // keep the flashes each configuration's detector finds
};

struct InstrumentResult {
    std::string identity;
    alarms::Tally tally;
};

// A site: the instruments of one history database that have a position,
// when at least two have, scored round the site's centre.
struct SiteResult {
    std::string input;  // the database's file name
    int stations = 0;
    alarms::Tally tally;
};

struct ConfigResult {
    std::string name;
    std::vector<InstrumentResult> instruments;
    alarms::Tally total;
    // The watch (level 1) scored on its own, in total.
    alarms::Tally watchTotal;
    // The sites' level 2 and level 1, when any input formed a site.
    std::vector<SiteResult> sites;
    alarms::Tally siteTotal;
    alarms::Tally siteWatchTotal;
    std::vector<alarms::WarningInterval> intervals;  // merged per instrument, in input order
    std::vector<alarms::Flash> flashes;  // found by its detector, with Setup::keepFlashes
};

class Evaluation {
public:
    enum class Status { Running, Done, Failed };

    explicit Evaluation(Setup setup);
    ~Evaluation();
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;

    // Replays about `maxReadings` readings; Running while more remain.
    Status step(int maxReadings = 50'000);
    // Everything at once.
    Status run();
    Status status() const { return status_; }
    double progress() const;
    const std::optional<history::ReplayError>& error() const { return error_; }
    const std::vector<ConfigResult>& results() const { return results_; }
    const Setup& setup() const { return setup_; }
    std::int64_t readings() const { return readings_; }

private:
    struct Current;
    struct SiteBuffer;
    bool openNext();
    void finishInstrument();
    void finishSite();
    void runNetworkAlone();

    Setup setup_;
    std::vector<ConfigResult> results_;
    std::size_t input_ = 0;  // the next input to open
    std::unique_ptr<history::DatabaseReplay> database_;
    std::vector<std::string> pending_;  // the open database's instruments still to replay
    std::unique_ptr<Current> current_;
    std::unique_ptr<SiteBuffer> site_;  // the open database's stations with a position
    std::optional<history::ReplayError> error_;
    Status status_ = Status::Running;
    std::int64_t readings_ = 0;
};

}  // namespace quorel::evaluation
