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

#include "alarms/alarm_config.h"
#include "alarms/level_rule.h"
#include "alarms/warning_config.h"
#include "alarms/lightning.h"
#include "alarms/scoring.h"
#include "alarms/warning_rule.h"
#include "base/refused_setting.h"
#include "history/replay.h"

namespace quorel::evaluation {

inline constexpr double DEFAULT_RADIUS_KM = 10;
inline constexpr double MIN_RADIUS_KM = 0.1;
inline constexpr double MAX_RADIUS_KM = 100;
inline constexpr std::size_t MAX_CONFIGS = 16;
inline constexpr std::size_t MAX_POSITIONS = 256;
inline constexpr std::size_t MAX_INPUTS = 4096;
// Largest flashes file read.
inline constexpr std::size_t MAX_LIGHTNING_BYTES = 256u << 20;

// One set of alarm settings compared.
struct Configuration {
    std::string name;  // the file, or "defaults"
    alarms::AlarmConfig alarms;
    alarms::WarningConfig warning;  // [Warning]: the levels
    std::vector<RefusedSetting> refused;
    std::optional<alarms::GeoPoint> station;  // [Station] latitude, longitude
};

// Reads [Alarms] (with the program's own reader) and [Station] latitude and
// longitude of an INI file. None with `*error` when it does not exist or
// cannot be read.
std::optional<Configuration> LoadConfiguration(const std::string& path, int lang, std::string* error);
// The desktop's own settings (QSettings "Kelmo", "Quorel"): named after
// their file; "defaults" when there is none.
Configuration DesktopConfiguration(int lang);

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

// The ground flashes of a flashes file; none with `*error` (file and line).
std::optional<std::vector<alarms::ReferenceFlash>> LoadFlashes(const std::string& path, int lang, std::string* error);

// The titles of the figures' columns with their units (the first:
// "Instrument"), and one row's cells (without the name; "-" where
// undefined or, without a reference, not scored).
std::vector<std::string> FigureTitles(int lang);
std::vector<std::string> FigureCells(const alarms::Tally& tally, bool reference);

// The figures as a readable table per configuration (aligned columns,
// units in the header), in `lang`. `reference`: the flashes file, or "none".
std::string FiguresTable(const std::vector<ConfigResult>& results, const std::string& reference, double radiusKm,
                         int lang);
// The same as one JSON object (see the README).
std::string FiguresJson(const std::vector<ConfigResult>& results, const std::string& reference, double radiusKm);
// The flashes as CSV: time_utc, identity, step_kv_per_m (signed),
// distance (the class), one a line.
std::string FlashesCsv(const std::vector<alarms::Flash>& flashes);
// One JSON line per warning interval.
std::string IntervalsJsonLines(const std::vector<alarms::WarningInterval>& intervals);

// ---- the command line of quorel-evaluate ----

struct Options {
    std::vector<std::string> configs;
    std::optional<alarms::GeoPoint> site;
    double radiusKm = DEFAULT_RADIUS_KM;
    std::map<std::string, alarms::GeoPoint> positions;
    std::optional<std::string> lightning;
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
