#include "sim/model/instrument_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr long long TICK_MS = 100;
constexpr int TICKS_PER_SECOND = 1000 / TICK_MS;
constexpr std::size_t MAX_TEXT_SETTING = 63;  // names, NTP servers, WLAN name and password
constexpr std::size_t MAX_PIN = 26;

const char* const WEEKDAYS[7] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int month0, int year)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 == 1 && IsLeapYear(year)) {
        return 29;
    }
    return days[std::clamp(month0, 0, 11)];
}

// A decimal integer as the firmware reads its arguments: blanks, an optional
// sign, at least one digit, nothing after it but blanks.
bool ParseInt(const std::string& text, int* value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digitsStart = i;
    long long number = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
        number = std::min<long long>(number * 10 + (text[i] - '0'), 1000000000LL);
        ++i;
    }
    if (i == digitsStart) {
        return false;
    }
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    if (i != text.size()) {
        return false;
    }
    *value = static_cast<int>(negative ? -number : number);
    return true;
}

// Sixteen octets separated by "." (the static IP configuration).
bool ParseOctets(const std::string& text, std::array<int, 16>* octets)
{
    std::array<int, 16> parsed{};
    std::size_t start = 0;
    for (int k = 0; k < 16; ++k) {
        std::size_t end = text.find('.', start);
        if (k == 15) {
            if (end != std::string::npos) {
                return false;
            }
            end = text.size();
        } else if (end == std::string::npos) {
            return false;
        }
        int value = 0;
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3 || !ParseInt(part, &value) || value < 0 || value > 255) {
            return false;
        }
        parsed[static_cast<std::size_t>(k)] = value;
        start = end + 1;
    }
    *octets = parsed;
    return true;
}

std::string Format(const char* format, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Tenths(int tenths)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", tenths / 10, tenths % 10);
    return text;
}

std::string Quad(const std::array<int, 16>& octets, int first)
{
    char text[32];
    const auto at = [&](int k) { return octets[static_cast<std::size_t>(first + k)]; };
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", at(0), at(1), at(2), at(3));
    return text;
}

bool ContainsOpen(const std::string& security)
{
    std::string lower = security;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("open") != std::string::npos;
}

int FieldState(int value)
{
    if (value < 150) {
        return 0;
    }
    if (value < 300) {
        return 1;
    }
    return value <= 395 ? 2 : 3;
}

int DischargeState(int value)
{
    if (value == 0) {
        return 0;
    }
    if (value < 50) {
        return 1;
    }
    return value < 100 ? 2 : 3;
}

}  // namespace

// ---- faults and line assembly -------------------------------------------------

std::string ApplyFaults(const Faults& faults, const std::string& reply)
{
    if (faults.silent) {
        return {};
    }
    std::string out = reply;
    if (faults.noEcho && out.rfind("CMD:", 0) == 0) {
        const std::size_t end = out.find("\r\n");
        out.erase(0, end == std::string::npos ? out.size() : end + 2);
    }
    if (faults.truncate) {
        out.resize(out.size() - std::min<std::size_t>(out.size(), 3));
    }
    if (faults.leftover) {
        out.insert(0, "\r\n>");
    }
    if (faults.oversize) {
        out += "XX\r\n";
    }
    return out;
}

bool LineAssembler::Feed(char byte, std::string* line)
{
    if (byte == '\n') {
        return false;
    }
    if (byte == '\r') {
        *line = overlong_ ? std::string() : current_;
        current_.clear();
        overlong_ = false;
        return true;
    }
    if (current_.size() >= MAX_LINE_LENGTH) {
        overlong_ = true;
    } else {
        current_.push_back(byte);
    }
    return false;
}

// ---- the model ------------------------------------------------------------------

InstrumentModel::InstrumentModel(const ModelOptions& options)
    : options_(options), random_(options.seed), fairRandom_(options.seed ^ 0x5eed5eedU)
{
    if (options_.course == FieldCourse::Fair) {
        FollowFairWeather(0);
    }
    name_ = options_.name.substr(0, MAX_TEXT_SETTING);
    identity_ = IDENTITY;
    if (options_.serial >= 100 && options_.serial <= 999) {
        identity_.replace(identity_.find("SN") + 2, 3, std::to_string(options_.serial));
    }
    networks_ = {
        {"1", "KELMO-LAB", "ch 6", "-48", "WPA2", "visible", "mill2-lab-key"},
        {"2", "Guest-Open", "ch 1", "-67", "OPEN", "visible", ""},
        {"3", "Werkstatt", "ch 11", "-74", "WPA2", "visible", "spannung42"},
        {"4", "Lager-AP", "ch 3", "-81.5", "WPA/WPA2", "hidden", "lager2024"},
        {"5", "Cafe-Free", "ch 9", "-88", "Open", "visible", ""},
        {"6", "FarAway", "ch 13", "-93", "WPA2", "visible", "weit"},
    };
    // Records of the day before power-up, three minutes apart.
    const int records = std::clamp(options_.initialRecords, 0, RING_SIZE);
    for (int k = 0; k < records; ++k) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2024-03-02 %02d:%02d:%02d", (8 + (k * 3) / 60) % 24, (k * 3) % 60,
                      Random(0, 59));
        char record[96];
        std::snprintf(record, sizeof record, "%s;%03d;%03d;%03d;%s;%s", stamp, Random(20, 450), Random(20, 450),
                      Random(0, 3) == 0 ? Random(1, 12) : 0, Tenths(Random(180, 260)).c_str(),
                      Tenths(Random(350, 600)).c_str());
        ring_[static_cast<std::size_t>(k)] = record;
    }
    pointer_ = records % RING_SIZE;
}

int InstrumentModel::Random(int low, int high)
{
    return low + static_cast<int>(random_() % static_cast<std::uint32_t>(high - low + 1));
}

void InstrumentModel::AdvanceMs(long long ms)
{
    if (ms <= 0) {
        return;
    }
    nowMs_ += ms;
    tickMs_ += ms;
    while (tickMs_ >= TICK_MS) {
        tickMs_ -= TICK_MS;
        Tick();
    }
}

void InstrumentModel::Tick()
{
    tickedMs_ += TICK_MS;
    const int dischargeBefore = discharge_;
    const int burstsBefore = dischargesSinceRecord_;
    if (++subSecondTicks_ >= TICKS_PER_SECOND) {
        subSecondTicks_ = 0;
        TickSecond();
    }
    // Field channels: drift toward a target that moves now and then, now and
    // then above the display limit of 395.
    if (Random(0, 599) == 0) {
        targetR_ = Random(0, 450);
    }
    if (Random(0, 599) == 0) {
        targetB_ = Random(0, 450);
    }
    fieldR_ = std::clamp(fieldR_ + (targetR_ - fieldR_) / 20 + Random(-2, 2), 0, 450);
    fieldB_ = std::clamp(fieldB_ + (targetB_ - fieldB_) / 20 + Random(-2, 2), 0, 450);
    // Discharges come in bursts that decay.
    if (Random(0, 399) == 0) {
        discharge_ = std::max(discharge_, Random(5, 150));
        dischargesSinceRecord_ = std::min(dischargesSinceRecord_ + 1, 999);
    } else if (discharge_ > 0) {
        --discharge_;
    }
    // The drift above still draws its random numbers, so everything else
    // runs as without the course.
    if (options_.course == FieldCourse::Storm) {
        FollowStorm(dischargeBefore, burstsBefore);
    } else if (options_.course == FieldCourse::Fair) {
        FollowFairWeather(burstsBefore);
    }
    if (options_.eventIntervalMs > 0) {
        sinceEventMs_ += TICK_MS;
        if (sinceEventMs_ >= options_.eventIntervalMs) {
            sinceEventMs_ = 0;
            LogEvent();
        }
    }
    if (wlan_ == Wlan::Connecting) {
        joinLeftMs_ -= TICK_MS;
        if (joinLeftMs_ <= 0) {
            wlan_ = joinWillSucceed_ ? Wlan::Connected : Wlan::Disconnected;
        }
    }
}

int InstrumentModel::StormField(long long ms)
{
    constexpr int calm = 50, hold = 260, peak = 380;
    const long long t = ((ms % STORM_CYCLE_MS) + STORM_CYCLE_MS) % STORM_CYCLE_MS;
    if (t < 20000) {
        return calm;
    }
    if (t < 50000) {
        return calm + static_cast<int>((hold - calm) * (t - 20000) / 30000);
    }
    if (t < STORM_JUMP_MS) {
        return hold;
    }
    if (t < 100000) {
        return peak;
    }
    if (t < 130000) {
        return peak - static_cast<int>((peak - calm) * (t - 100000) / 30000);
    }
    return calm;
}

void InstrumentModel::FollowStorm(int dischargeBefore, int burstsBefore)
{
    fieldR_ = StormField(tickedMs_);
    fieldB_ = fieldR_;
    discharge_ = std::max(dischargeBefore - 1, 0);
    dischargesSinceRecord_ = burstsBefore;
    if (tickedMs_ % STORM_CYCLE_MS == STORM_JUMP_MS) {
        discharge_ = STORM_BURST;
        dischargesSinceRecord_ = std::min(dischargesSinceRecord_ + 1, 999);
    }
}

void InstrumentModel::FollowFairWeather(int burstsBefore)
{
    // A slow random walk of the fair-weather field held between 100 and
    // 150 V/m, pulled toward 125; the mill adds up to 8 V/m of noise.
    const auto uniform = [this](double low, double high) {
        return low + (high - low) * static_cast<double>(fairRandom_() % 1000001U) / 1e6;
    };
    fairVPerM_ = std::clamp(fairVPerM_ + (125 - fairVPerM_) * 0.002 + uniform(-0.5, 0.5), 100.0, 150.0);
    fieldR_ = static_cast<int>(std::lround((fairVPerM_ + uniform(-8, 8)) / 10));
    fieldB_ = static_cast<int>(fairRandom_() % 3U);
    discharge_ = 0;
    dischargesSinceRecord_ = burstsBefore;
}

void InstrumentModel::TickSecond()
{
    if (clock_.second % 10 == 0) {
        temperatureTenths_ = std::clamp(temperatureTenths_ + Random(-1, 1), 150, 350);
        humidityTenths_ = std::clamp(humidityTenths_ + Random(-2, 2), 300, 700);
        usbHundredths_ = std::clamp(usbHundredths_ + Random(-1, 1), 495, 506);
    }
    if (++clock_.second < 60) {
        return;
    }
    clock_.second = 0;
    if (++clock_.minute < 60) {
        return;
    }
    clock_.minute = 0;
    if (++clock_.hour < 24) {
        return;
    }
    clock_.hour = 0;
    clock_.weekday = (clock_.weekday + 1) % 7;
    if (++clock_.day <= DaysInMonth(clock_.month, clock_.year)) {
        return;
    }
    clock_.day = 1;
    if (++clock_.month < 12) {
        return;
    }
    clock_.month = 0;
    ++clock_.year;
}

Channels InstrumentModel::Current() const
{
    if (options_.channels) {
        return options_.channels(nowMs_);
    }
    return {fieldR_, FieldState(fieldR_), fieldB_, FieldState(fieldB_), discharge_, DischargeState(discharge_)};
}

void InstrumentModel::LogEvent()
{
    const Channels now = Current();
    char record[96];
    std::snprintf(record, sizeof record, "%s;%03d;%03d;%03d;%s;%s", StampText().c_str(), std::min(now.negative, 999),
                  std::min(now.positive, 999), dischargesSinceRecord_, Tenths(temperatureTenths_).c_str(),
                  Tenths(humidityTenths_).c_str());
    ring_[static_cast<std::size_t>(pointer_)] = record;
    pointer_ = (pointer_ + 1) % RING_SIZE;
    dischargesSinceRecord_ = 0;
}

std::string InstrumentModel::Record(int index) const
{
    const std::string& record = ring_[static_cast<std::size_t>(index)];
    if (record.empty()) {
        return "#------------------;---;---;---;----;----";  // a slot never written
    }
    return record;
}

std::string InstrumentModel::TimeText() const
{
    char text[40];
    std::snprintf(text, sizeof text, "%s %02d.%02d.%04d %02d:%02d:%02d", WEEKDAYS[clock_.weekday], clock_.day,
                  clock_.month + 1, clock_.year, clock_.hour, clock_.minute, clock_.second);
    return text;
}

std::string InstrumentModel::StampText() const
{
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", clock_.year, clock_.month + 1, clock_.day,
                  clock_.hour, clock_.minute, clock_.second);
    return text;
}

std::string InstrumentModel::StatusText() const
{
    switch (wlan_) {
    case Wlan::Connected:
        return "CONNECTED to " + ssid_;
    case Wlan::Connecting:
        return "CONNECTING to " + ssid_;
    case Wlan::Disconnected:
        break;
    }
    return "DISCONNECTED";
}

std::string InstrumentModel::Answer(const std::string& line)
{
    static const std::string refused = "ERR\r\n";
    const std::size_t blank = line.find(' ');
    const std::string name = line.substr(0, blank);
    const bool hasArgument = blank != std::string::npos;
    const std::string argument = hasArgument ? line.substr(blank + 1) : std::string();

    const std::string echo = "CMD:" + line + ":OK\r\n";
    const auto with = [&](const std::string& payload) { return echo + payload + "\r\n"; };

    // ---- commands without argument ----
    if (!hasArgument) {
        if (name == "ID") {
            return with(identity_);
        }
        if (name == "TIME") {
            return with(TimeText());
        }
        if (name == "USB") {
            char text[16];
            std::snprintf(text, sizeof text, "%d.%02d", usbHundredths_ / 100, usbHundredths_ % 100);
            return with(text);
        }
        if (name == "TM") {
            return with(Tenths(temperatureTenths_));
        }
        if (name == "RH") {
            return with(Tenths(humidityTenths_));
        }
        if (name == "RV") {
            return with(Format("%03d", Current().negative));
        }
        if (name == "RS") {
            return with(Format("%03d", Current().negativeState));
        }
        if (name == "BV") {
            return with(Format("%03d", Current().positive));
        }
        if (name == "BS") {
            return with(Format("%03d", Current().positiveState));
        }
        if (name == "YV") {
            return with(Format("%03d", Current().discharge));
        }
        if (name == "YS") {
            return with(Format("%03d", Current().dischargeState));
        }
        if (name == "RDN") {
            return with(name_);
        }
        if (name == "RTZ") {
            return with(Format("%d", timeZone_));
        }
        if (name == "RDST") {
            return with(summerTime_ != 0 ? "1" : "0");
        }
        if (name == "PNT") {
            return with(Format("%03d", pointer_));
        }
        if (name == "RST") {
            ring_.fill(std::string());
            pointer_ = 0;
            return echo;
        }
        if (name == "NS") {
            return with(StatusText());
        }
        if (name == "WEB") {
            return with(wlan_ == Wlan::Connected ? "1" : "0");
        }
        if (name == "RID") {
            return with(ssid_);
        }
        if (name == "HST") {
            return with(hostName_);
        }
        if (name == "LIP") {
            return with(Quad(addresses_, 0));
        }
        if (name == "GIP") {
            return with(Quad(addresses_, 4));
        }
        if (name == "SUB") {
            return with(Quad(addresses_, 8));
        }
        if (name == "DNS") {
            return with(Quad(addresses_, 12));
        }
        if (name == "MAC") {
            return with(mac_);
        }
        if (name == "RNTP1" || name == "RNTP2" || name == "RNTP3") {
            return with(ntp_[static_cast<std::size_t>(name[4] - '1')]);
        }
        if (name == "RPIN") {
            return with(pin_);
        }
        if (name == "SCAN") {
            std::string list;
            for (const Network& network : networks_) {
                list += network.index + "|" + network.ssid + "|" + network.channel + "|" + network.level + "|" +
                        network.security + "|" + network.visibility + "\r\n";
            }
            return echo + list;
        }
        if (name == "PW") {
            pendingPassword_.clear();
            return echo;
        }
        if (name == "CON") {
            ssid_ = pendingSsid_.empty() ? ssid_ : pendingSsid_;
            const auto network = std::find_if(networks_.begin(), networks_.end(),
                                               [&](const Network& n) { return n.ssid == ssid_; });
            joinWillSucceed_ = network != networks_.end() &&
                               (ContainsOpen(network->security) || pendingPassword_ == network->password);
            wlan_ = Wlan::Connecting;
            joinLeftMs_ = options_.joinDelayMs;
            if (joinLeftMs_ <= 0) {
                wlan_ = joinWillSucceed_ ? Wlan::Connected : Wlan::Disconnected;
            }
            return echo;
        }
        return refused;
    }

    // ---- commands with an argument ----
    int value = 0;
    struct ClockField {
        const char* name;
        int Clock::* field;
        int low, high;
    };
    static constexpr ClockField clockFields[] = {
        {"TSS", &Clock::second, 0, 59}, {"TSM", &Clock::minute, 0, 59}, {"TSH", &Clock::hour, 0, 23},
        {"TSD", &Clock::day, 1, 31},    {"TSO", &Clock::month, 0, 11},  {"TSY", &Clock::year, 2000, 2099},
        {"TSW", &Clock::weekday, 0, 6},
    };
    for (const ClockField& field : clockFields) {
        if (name == field.name) {
            if (!ParseInt(argument, &value)) {
                return refused;
            }
            // An out-of-range value is acknowledged and ignored.
            if (value >= field.low && value <= field.high) {
                clock_.*field.field = value;
                if (field.field == &Clock::second) {
                    subSecondTicks_ = 0;
                }
            }
            return echo;
        }
    }
    if (name == "WDN") {
        name_ = argument.substr(0, MAX_TEXT_SETTING);
        return echo;
    }
    if (name == "WTZ") {
        if (!ParseInt(argument, &value)) {
            return refused;
        }
        if (value >= -12 && value <= 14) {
            timeZone_ = value;
        }
        return echo;
    }
    if (name == "WDST") {
        if (!ParseInt(argument, &value)) {
            return refused;
        }
        summerTime_ = value != 0 ? 1 : 0;
        return echo;
    }
    if (name == "REL") {
        if (!ParseInt(argument, &value)) {
            return refused;
        }
        if (value < 0 || value >= RING_SIZE) {
            return with("#");
        }
        return with(Record(value));
    }
    if (name == "WNTP1" || name == "WNTP2" || name == "WNTP3") {
        ntp_[static_cast<std::size_t>(name[4] - '1')] = argument.substr(0, MAX_TEXT_SETTING);
        return echo;
    }
    if (name == "WPIN") {
        pin_ = argument.substr(0, MAX_PIN);
        return echo;
    }
    if (name == "FIX") {
        if (!ParseOctets(argument, &addresses_)) {
            return refused;
        }
        return echo;
    }
    if (name == "WID") {
        pendingSsid_ = argument.substr(0, MAX_TEXT_SETTING);
        pendingPassword_.clear();
        return echo;
    }
    if (name == "PW") {
        pendingPassword_ = argument.substr(0, MAX_TEXT_SETTING);
        return echo;
    }
    return refused;
}

}  // namespace sim
