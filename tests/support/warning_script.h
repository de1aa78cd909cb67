// The warning engine driven on virtual time: steps of readings at 15 a
// second (a field, a flash's step and recovery, a slope, the discharge),
// silences and lost links. Shared by the warning's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "alarms/warning_engine.h"

namespace quorel::alarms::testing {

constexpr double RATE = 15;
constexpr std::int64_t UTC0 = 1'700'000'000'000;
constexpr int NONE = -1;  // clearsIn empty
constexpr int ANY = -2;   // clearsIn not checked

enum class Op { Read, Silent, Lost };

struct Step {
    Op op;
    double seconds;
    double field = -0.1;     // kV/m, signed, where the field goes at once (read)
    double flash = 0;        // a flash of this step at the step's start (read)
    double slope = 0;        // kV/m per minute on top (read)
    double discharge = 0;
    int level = 0;           // expected after the step
    const char* reason = "";  // expected ("" not checked)
    int clearsIn = ANY;      // expected seconds (±2), NONE or ANY
};

struct Recorder : WarningListener {
    std::vector<WarningChange> changes;
    int flashes = 0;
    void warningChanged(const WarningChange& change) override { changes.push_back(change); }
    void flashDetected(const Flash&) override { ++flashes; }
};

class Script {
public:
    explicit Script(const WarningConfig& config = {}) : engine(config) {
        engine.addListener(&recorder);
        engine.onConnected({At(), "unit", "port"});
    }
    HostTime At() const {
        return {UTC0 + std::llround(t * 1000), std::llround(t * 1e9) + 1'000'000'000'000};
    }
    void Run(const Step& s) {
        const double end = t + s.seconds;
        if (s.op == Op::Lost) engine.onLinkLost({At(), "lost", "lost"});
        if (s.op != Op::Read) {
            for (; t < end; t += 1) engine.tick(At());
            return;
        }
        const double start = t;
        if (s.flash != 0) flashes.push_back({t + 10, s.flash});
        for (; t < end; t += 1 / RATE) {
            double e = s.field + s.slope * (t - start) / 60 + noise(random);
            for (const auto& [when, size] : flashes)
                if (t >= when) e += size * std::exp(-(t - when) / 5);
            Reading r;
            r.time = At();
            const double size = std::min(3.99, std::round(std::fabs(e) * 100) / 100);
            r.negativeField.value = e < 0 ? size : 0.0;
            r.positiveField.value = e < 0 ? 0.0 : size;
            r.discharge.value = s.discharge;
            engine.onReading(r);
            if (std::lround(t * RATE) % 15 == 0) engine.tick(At());
        }
    }
    WarningEngine engine;
    Recorder recorder;
    double t = 0;

private:
    std::mt19937 random{11};
    std::normal_distribution<double> noise{0, 0.02};
    std::vector<std::pair<double, double>> flashes;
};

}  // namespace quorel::alarms::testing
