// The lightning warning: levels 0 clear, 1 watch (a storm developing or on
// its way), 2 warning (lightning likely within the target area), decided
// from one source's stream of readings with the flashes found in them.
// Pure logic on the readings' time stamps like the alarm engine: no clock of
// its own, tick() between readings. A level-2 trigger is a level-1 trigger
// too, so a warning always lies inside a watch. A level ends only after
// `dwellMinutes` of readings without a trigger of it; the dwell counts only
// time covered by readings, so a station that goes blind holds its level.
//
// With a lightning-location network (a LightningBus this engine subscribes
// to) and the station's position in the config, the network's flashes are
// placed round the station and grouped into storm cells (alarms/cells.h):
// a flash within the radius is a warning, a cell whose track reaches the
// area within the dwell is a warning before its first flash there, any
// flash within `watchKm` a watch. A mill's flash the network places (within
// a second) takes the network's distance instead of its step's rough class.
// While the feed is not live its part is blind: the dwell does not count,
// so the level holds. Without a feed (no status, or Off) nothing of this
// applies.
//
// Listeners (the publisher, the journal, a banner, an evaluator) must not
// outlive the engine.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "alarms/cells.h"
#include "alarms/flash_detector.h"
#include "alarms/warning_config.h"
#include "readings/lightning.h"
#include "readings/readings.h"
#include "readings/subscribers.h"

namespace quorel::alarms {

// The stable key texts of the triggers (published, journalled, logged).
namespace reason {
inline constexpr char NEAR_FLASHES[] = "near flashes";
inline constexpr char FLASHES_CLOSING[] = "flashes closing in";
inline constexpr char HIGH_FIELD[] = "high field";
inline constexpr char DISCHARGE[] = "discharge";
inline constexpr char DISTANT_FLASHES[] = "distant flashes";
inline constexpr char FIELD_BEYOND_FAIR_WEATHER[] = "field beyond fair weather";
inline constexpr char FIELD_TREND[] = "field trend";
inline constexpr char POLARITY_REVERSAL[] = "polarity reversal";
// From a lightning-location network's flashes.
inline constexpr char LIGHTNING_IN_AREA[] = "lightning within the area";
inline constexpr char STORM_APPROACHING[] = "storm approaching";
inline constexpr char LIGHTNING_NEARBY[] = "lightning nearby";
inline constexpr char ALL_CLEAR[] = "all clear";
inline constexpr char SWITCHED_OFF[] = "switched off";
}  // namespace reason

// The storm cell that threatens most: the one coming soonest, else the
// nearest (within approachKm or watchKm).
struct WarningStorm {
    double bearingDeg = 0;  // from the station, 0 north, 90 east
    double distanceKm = 0;
    CellMotion motion = CellMotion::Still;
    std::optional<double> speedKmh;    // once its track is fitted
    std::optional<double> arrivalMin;  // coming: until it reaches the target area
};

struct WarningState {
    int level = 0;
    std::int64_t sinceUtcMs = 0;  // when the level began
    std::string reason;           // the latest trigger of this level (a reason:: key); "" at level 0
    // Seconds of readings still needed before the level drops; empty at
    // level 0 and while a trigger holds.
    std::optional<int> clearsIn;
    int flashes10min = 0;
    std::optional<FlashDistance> nearestFlash;  // the nearest class within 10 min
    bool blind = false;  // no readings (link lost, closed, silent): the level holds
    std::string instrument;
    std::optional<WarningStorm> storm;  // with a network
    bool networkBlind = false;  // a feed configured but not live: its part holds
};

struct WarningChange {
    int from = 0, to = 0;
    std::int64_t utcMs = 0;
    std::string reason;  // why it rose; reason::ALL_CLEAR when it dropped
    std::string instrument;
};

class WarningListener {
public:
    virtual ~WarningListener() = default;
    virtual void warningChanged(const WarningChange&) {}
    virtual void flashDetected(const Flash&) {}
    // Once: network flashes arrive but the config has no position to place
    // them round; they are ignored.
    virtual void networkUnplaced() {}
};

class WarningEngine : public ReadingsSink, public LightningSink {
public:
    explicit WarningEngine(const WarningConfig& config = {});
    WarningEngine(const WarningEngine&) = delete;
    WarningEngine& operator=(const WarningEngine&) = delete;

    // A switched-off warning drops to level 0 at once; otherwise the level
    // stays and the new thresholds apply from the next reading.
    void setConfig(const WarningConfig& config);
    const WarningConfig& config() const { return config_; }

    void addListener(WarningListener* listener) { listeners_.add(listener); }
    void removeListener(WarningListener* listener) { listeners_.remove(listener); }

    void onConnected(const Identity& identity) override;
    void onReading(const Reading& reading) override;
    void onClosed(const HostTime& time) override;
    void onLinkLost(const LinkLoss& loss) override;
    // Between readings: notices a silent station (it is blind, the level
    // holds); moves the storm cells on; without a mill, counts the dwell
    // while the feed is live.
    void tick(const HostTime& now);

    // The network's flashes (at their arrival) and its feed's state.
    void onNetworkFlash(const NetworkFlash& flash) override;
    void onFeedStatus(const FeedStatus& status) override;

    // The state now (flash counts as of the latest reading or tick).
    WarningState state() const;
    int level() const { return level_; }

    // The smoothed field the rules see (kV/m, signed); empty before readings.
    std::optional<double> smoothedField() const { return smoothed_; }

private:
    static constexpr int LEVELS = 3;
    struct Trigger {
        bool holding = false;      // a condition true now (a field held, a discharge)
        const char* event = nullptr;  // or an event (a flash, a reversal)
        const char* condition = nullptr;
    };
    void evaluate(const HostTime& time, std::int64_t coveredNs, const Trigger triggers[LEVELS]);
    void handleFlash(const Flash& flash, Trigger triggers[LEVELS]);
    void setLevel(int level, std::int64_t utcMs, const std::string& why);
    void forget(std::int64_t ns);
    // The network's part (warning_network.cpp).
    bool networkOn() const { return feed_ != FeedState::Off && config_.position.has_value(); }
    bool networkLive() const { return feed_ == FeedState::Live && config_.position.has_value(); }
    // A mill's flash: placed by a network flash already heard, else held
    // for one to come (true), else judged by its class (false).
    bool placeMillFlash(std::int64_t utcMs, std::int64_t ns, const char* roughReason);
    // The held mill flashes no network flash placed in time: their class's
    // trigger now.
    const char* unplacedMillFlash(std::int64_t utcMs);
    void moveCells(std::int64_t utcMs);
    void networkTick(const HostTime& now);
    void mergeNetwork(Trigger triggers[LEVELS]) const;

    template <typename Call>
    void notify(Call call) { listeners_.deliver(call); }

    WarningConfig config_;
    FlashDetector detector_;
    Subscribers<WarningListener> listeners_;

    int level_ = 0;
    std::int64_t sinceUtcMs_ = 0;
    std::string reasons_[LEVELS];
    std::int64_t quietNs_[LEVELS] = {};   // readings' time since the level's last trigger
    bool armed_[LEVELS] = {};
    bool holding_[LEVELS] = {};
    const char* conditions_[LEVELS] = {};  // the condition that held at the last reading

    struct SeenFlash {
        std::int64_t ns;
        FlashDistance distance;
        double size;  // the step's size, kV/m
    };
    std::deque<SeenFlash> flashes_;  // the last 10 minutes

    std::optional<double> smoothed_;
    std::optional<std::int64_t> beyondWatchSinceNs_, beyondWarningSinceNs_;
    std::deque<std::pair<std::int64_t, double>> trend_;  // the smoothed field every 10 s
    int side_ = 0;  // -1, +1: the side of ±reversalKvPerM last reached; 0 none yet
    std::int64_t sideNs_ = 0;

    // The network's part.
    FeedState feed_ = FeedState::Off;
    Cells cells_;
    struct Placed {
        std::int64_t utcMs;  // when it struck
        double km;           // from the station
    };
    std::deque<Placed> network_;  // the last 10 minutes
    struct Held {
        std::int64_t utcMs, ns;
        const char* reason;  // the class's trigger (level 2), or none
    };
    std::deque<Held> held_;
    bool approaching_ = false;
    std::optional<WarningStorm> storm_;
    std::int64_t cellsMovedUtcMs_ = 0;
    std::int64_t networkTickUtcMs_ = 0;
    bool millSeen_ = false;
    bool unplacedTold_ = false;
    Trigger millTriggers_[LEVELS] = {};  // the conditions of the latest reading

    std::optional<std::int64_t> lastReadingNs_;
    std::int64_t lastNs_ = 0;
    std::int64_t lastUtcMs_ = 0;
    bool blind_ = true;
    std::string instrument_;
};

}  // namespace quorel::alarms
