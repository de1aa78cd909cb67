// A model of the field monitor's firmware as seen over its serial line:
// every command of its command set answered as the instrument answers it,
// with the exact reply lengths; a ticking real-time clock, slowly varying
// field, discharge and climate readings, an event ring of 240 records that
// fills over time, and a WLAN module that scans and joins networks.
//
// Pure standard C++. Deterministic: all variation comes from the seed and
// from the model time, which only AdvanceMs() moves.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace sim {

inline constexpr int RING_SIZE = 240;
inline constexpr std::size_t MAX_LINE_LENGTH = 512;  // longer lines are refused

// How the field channels move.
// Fair (the default): fair weather. The physical field points downward, so
// the negative channel shows 0.10 to 0.15 kV/m that wanders slowly, with the
// mill's noise of about one step (0.01 kV/m); the positive channel shows 0
// to 0.02 kV/m; the discharge channel stays at 0. Nothing in it is a flash,
// an alarm or a reason for a lightning warning.
// Drift: the demo course for the panels. Each channel drifts toward a target
// anywhere from 0 to 4.50 kV/m (beyond the display limit now and then), so
// every channel state shows, and discharge bursts come at random.
// Storm: a set-point test, not a thunderstorm's physics. One scripted
// timeline, the same value on both channels (which no real field gives),
// repeating every 180 s of model time, in 0.01 kV/m:
//     0 s  calm at 50
//    20 s  rising steadily to 260 at 50 s
//    50 s  holding at 260
//    90 s  a jump to 380 with a discharge burst of 120 that decays by 1 every 100 ms
//    90 s  holding at 380
//   100 s  falling steadily to 50 at 130 s, calm until 180 s
// In the storm course no random discharges come.
enum class FieldCourse { Fair, Drift, Storm };

// The field and discharge channels as an outside course gives them, in the
// instrument's units (fields in 0.01 kV/m, discharge in tenths) with their
// states.
struct Channels {
    int negative = 0, negativeState = 0;
    int positive = 0, positiveState = 0;
    int discharge = 0, dischargeState = 0;
};

struct ModelOptions {
    std::uint32_t seed = 1;
    FieldCourse course = FieldCourse::Fair;
    // When set, the channels come from here instead of the course, asked at
    // the exact model time (ms) of each query, so a step between two
    // readings shows between them.
    std::function<Channels(long long modelMs)> channels;
    // The serial number in the identity reply (three digits, so the reply
    // keeps its 24 characters), and the device name at power-up: the
    // instruments of a site tell themselves apart.
    int serial = 123;
    std::string name = "Quorel Lab";
    int initialRecords = 5;          // event records present at power-up
    long long eventIntervalMs = 30000;  // a record is logged this often (0: never)
    long long joinDelayMs = 1500;    // from CON until the module is connected (or has given up)
};

// One network that the WLAN module finds.
struct Network {
    std::string index;     // field 1 of the scan line
    std::string ssid;      // field 2
    std::string channel;   // field 3
    std::string level;     // field 4, dBm
    std::string security;  // field 5 ("OPEN", "WPA2", ...)
    std::string visibility;  // field 6 ("visible" or "hidden")
    std::string password;  // what CON needs (empty for an open network)
};

// Fault injection of the simulator: how replies are bent before they go out.
struct Faults {
    bool silent = false;    // no reply at all
    bool noEcho = false;    // the echo line is left out
    bool leftover = false;  // stray bytes come before the echo
    bool truncate = false;  // the last bytes of each reply are missing
    bool oversize = false;  // extra bytes follow each reply
};
std::string ApplyFaults(const Faults& faults, const std::string& reply);

// Collects received bytes into command lines: CR ends a line, LF is ignored.
// A line longer than MAX_LINE_LENGTH is returned empty (and so refused).
class LineAssembler {
public:
    // Feeds one byte; true when it completed a line, which is stored in *line.
    bool Feed(char byte, std::string* line);

private:
    std::string current_;
    bool overlong_ = false;
};

class InstrumentModel {
public:
    static constexpr const char* IDENTITY = "Quorel Mill-2 SN123 V1.2";  // 24 characters

    explicit InstrumentModel(const ModelOptions& options = {});

    // The storm course's field at `ms` of model time, and its fixed points.
    static int StormField(long long ms);
    static constexpr long long STORM_CYCLE_MS = 180000;
    static constexpr long long STORM_JUMP_MS = 90000;
    static constexpr int STORM_BURST = 120;

    // Moves the model time forward: the clock ticks, readings drift, events
    // are logged, a join in progress completes.
    void AdvanceMs(long long ms);
    long long NowMs() const { return nowMs_; }

    // The complete reply to one command line (without its CR): the echo
    // "CMD:<line>:OK" and CR LF, then the payload and CR LF if the command
    // has one. An unknown or malformed command gets "ERR" CR LF, no echo.
    std::string Answer(const std::string& line);

    // ---- state, for tests and the simulator's log ----
    const std::vector<Network>& Networks() const { return networks_; }
    bool WlanConnected() const { return wlan_ == Wlan::Connected; }
    int Pointer() const { return pointer_; }

private:
    enum class Wlan { Disconnected, Connecting, Connected };
    struct Clock {
        int year = 2024, month = 2, day = 3, hour = 9, minute = 5, second = 7, weekday = 0;  // month 0-based
    };

    void Tick();  // one step of 100 ms
    void FollowStorm(int dischargeBefore, int burstsBefore);
    void FollowFairWeather(int burstsBefore);
    void TickSecond();
    Channels Current() const;
    void LogEvent();
    std::string Record(int index) const;
    std::string TimeText() const;
    std::string StampText() const;
    std::string StatusText() const;
    int Random(int low, int high);  // inclusive, from the model's own generator

    ModelOptions options_;
    std::mt19937 random_;
    std::mt19937 fairRandom_;  // the fair course's own, so everything else runs as in the drift
    double fairVPerM_ = 125;   // the fair-weather field's size now, V/m
    long long nowMs_ = 0;
    long long tickMs_ = 0;       // model time not yet turned into ticks
    long long tickedMs_ = 0;     // model time turned into ticks
    int subSecondTicks_ = 0;

    Clock clock_;
    // Readings, in the instrument's own units.
    int fieldR_ = 120, fieldB_ = 80, targetR_ = 120, targetB_ = 80;
    int discharge_ = 0, dischargesSinceRecord_ = 0;
    int temperatureTenths_ = 234, humidityTenths_ = 456, usbHundredths_ = 501;

    // Settings.
    std::string name_;
    std::string identity_;
    int timeZone_ = 1;
    int summerTime_ = 1;

    // Event ring.
    std::array<std::string, RING_SIZE> ring_;
    int pointer_ = 0;
    long long sinceEventMs_ = 0;

    // WLAN module.
    std::vector<Network> networks_;
    Wlan wlan_ = Wlan::Connected;
    std::string ssid_ = "KELMO-LAB";   // the network the module is set to join
    std::string pendingSsid_, pendingPassword_;
    bool joinWillSucceed_ = false;
    long long joinLeftMs_ = 0;
    std::string hostName_ = "quorel-mill2";
    std::array<int, 16> addresses_{192, 168, 1, 50, 192, 168, 1, 1, 255, 255, 255, 0, 192, 168, 1, 1};
    std::string mac_ = "A4:CF:12:3B:5E:07";
    std::array<std::string, 3> ntp_{"0.pool.ntp.org", "1.pool.ntp.org", "ptbtime1.ptb.de"};
    std::string pin_ = "7351";
};

}  // namespace sim
