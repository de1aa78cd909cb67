#include "sim/storm/thunderstorm.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sim::storm {

namespace {

constexpr double kKmPerDegree = 111.195;  // on a sphere of 6371 km
constexpr double kSecondsPerHour = 3600;

// Uniform draws that do not depend on the standard library's distributions
// (those may differ between library versions; the files must not).
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    double Unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }  // [0, 1)
    double Between(double low, double high) { return low + (high - low) * Unit(); }
    int Count(int low, int high) { return low + static_cast<int>(Unit() * (high - low + 1)); }
    bool Chance(double p) { return Unit() < p; }
    double Normal()
    {
        const double u = std::max(Unit(), 1e-300), v = Unit();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
    }
    // Exponential interval of mean `mean`.
    double Exponential(double mean) { return -mean * std::log(1 - Unit()); }

private:
    std::mt19937_64 engine_;
};

std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

double Smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

Position Moved(Position closest, double closestS, double eastKmh, double northKmh, double timeS)
{
    const double hours = (timeS - closestS) / kSecondsPerHour;
    return {closest.eastKm + eastKmh * hours, closest.northKm + northKmh * hours};
}

// A track that passes the site centre at `missKm` heading `headingDeg`
// (clockwise from north) at `speedKmh`; `side` +1 passes it on the right.
void SetTrack(double missKm, double speedKmh, double headingDeg, double side, Position* closest, double* east,
              double* north)
{
    const double h = headingDeg * kPi / 180;
    *east = speedKmh * std::sin(h);
    *north = speedKmh * std::cos(h);
    // The perpendicular to the direction of travel.
    *closest = {side * missKm * std::cos(h), -side * missKm * std::sin(h)};
}

// Flash rate profile of a cell, 0..1: from the end of growth through the
// mature phase into the first third of the decay, highest mid-way.
double RateProfile(const Cell& cell, double timeS)
{
    const double start = cell.growthStartS + cell.growthS;
    const double end = start + cell.matureS + cell.decayS / 3;
    if (timeS < start || timeS >= end) return 0;
    const double x = (timeS - start) / (end - start);
    return std::sin(kPi * std::pow(x, 0.8));
}

// The small lower positive charge: so low that a few coulombs would
// outweigh the main negative charge overhead, so it is sized by its share
// `share` of the negative charge's field overhead.
ChargeCentre LowerPositive(ChargeCentre negative, double heightM, double share)
{
    const double ratio = heightM / negative.heightM;
    return {-negative.chargeC * share * ratio * ratio, heightM};
}

Flash MakeFlash(const Cell& cell, double timeS, ModelKind model, Draw& draw)
{
    Flash flash;
    flash.timeS = timeS;
    flash.cloudToGround = draw.Chance(cell.cgShare);
    const Position at = cell.At(timeS);
    flash.chargeAt = at;
    const double most = std::max(10.0, 0.6 * std::fabs(cell.negative.chargeC));
    flash.chargeC = std::min(draw.Between(10, 30), most);
    flash.negativeHeightM = cell.negative.heightM + draw.Between(-500, 500);
    flash.positiveHeightM = cell.upperPositive.heightM + draw.Between(-500, 500);
    double east = 0, north = 0;
    if (flash.cloudToGround) {
        // Most strikes near the cell; some far out under the anvil.
        const bool far = draw.Chance(model == ModelKind::Standard ? 0.15 : 0.08);
        if (far) {
            const double r = draw.Between(6, 16), a = draw.Between(0, 2 * kPi);
            east = r * std::cos(a);
            north = r * std::sin(a);
        } else {
            const double sigma = model == ModelKind::Standard ? 3.0 : 2.0;
            east = sigma * draw.Normal();
            north = sigma * draw.Normal();
        }
    } else {
        east = 2 * draw.Normal();
        north = 2 * draw.Normal();
    }
    flash.where = {at.eastKm + east, at.northKm + north};
    return flash;
}

}  // namespace

double ImageField(double chargeC, double heightM, double distanceM)
{
    const double r2 = heightM * heightM + distanceM * distanceM;
    return -chargeC * heightM / (2 * kPi * kEpsilon0 * r2 * std::sqrt(r2));
}

double DistanceKm(Position a, Position b) { return std::hypot(a.eastKm - b.eastKm, a.northKm - b.northKm); }

Position ToPlane(GeoPoint centre, GeoPoint point)
{
    const double c = std::cos(centre.latitude * kPi / 180);
    return {(point.longitude - centre.longitude) * kKmPerDegree * c, (point.latitude - centre.latitude) * kKmPerDegree};
}

GeoPoint ToGeo(GeoPoint centre, Position position)
{
    const double c = std::cos(centre.latitude * kPi / 180);
    return {centre.latitude + position.northKm / kKmPerDegree,
            centre.longitude + position.eastKm / (kKmPerDegree * c)};
}

const char* ModelName(ModelKind model) { return model == ModelKind::Standard ? "standard" : "other"; }

const char* KindName(StormKind kind)
{
    switch (kind) {
    case StormKind::Thunderstorm:
        return "thunderstorm";
    case StormKind::Silent:
        return "silent";
    case StormKind::Shower:
        break;
    }
    return "shower";
}

// ---- cells and showers --------------------------------------------------------

Position Cell::At(double timeS) const
{
    return Moved(closest, closestS, velocityEastKmh, velocityNorthKmh, timeS);
}

double Cell::NegativeFraction(double timeS) const
{
    const double matureStart = growthStartS + growthS;
    if (timeS < matureStart) return Smoothstep((timeS - growthStartS) / growthS);
    const double decayStart = matureStart + matureS;
    if (timeS < decayStart) return 1;
    const double u = std::clamp((timeS - decayStart) / decayS, 0.0, 1.0);
    return std::pow(1 - u, 3);  // the negative charge rains out first
}

double Cell::PositiveFraction(double timeS) const
{
    const double matureStart = growthStartS + growthS;
    if (timeS < matureStart) return Smoothstep((timeS - growthStartS) / growthS);
    const double decayStart = matureStart + matureS;
    if (timeS < decayStart) return 1;
    const double u = std::clamp((timeS - decayStart) / decayS, 0.0, 1.0);
    return 1 - Smoothstep(u);
}

Position Shower::At(double timeS) const
{
    return Moved(closest, closestS, velocityEastKmh, velocityNorthKmh, timeS);
}

// ---- plans ----------------------------------------------------------------------

StormPlan Plan(const PlanRequest& request)
{
    Draw draw(Mix(request.seed) ^ (request.model == ModelKind::Standard ? 0x5354ULL : 0x4F54ULL));
    StormPlan plan;
    plan.model = request.model;
    plan.seed = request.seed;
    plan.dayStartUtcS = request.dayStartUtcS;
    const double kindDraw = draw.Unit();
    plan.kind = request.kind.value_or(kindDraw < 0.12   ? StormKind::Shower
                                      : kindDraw < 0.22 ? StormKind::Silent
                                                        : StormKind::Thunderstorm);
    const double missDraw = 30 * std::pow(draw.Unit(), 1.4);
    const double speedDraw = draw.Between(0, 60);
    const double headingDraw = draw.Between(0, 360);
    plan.missKm = request.missKm.value_or(missDraw);
    plan.speedKmh = request.speedKmh.value_or(speedDraw);
    plan.headingDeg = request.headingDeg.value_or(headingDraw);
    const double side = draw.Chance(0.5) ? 1 : -1;
    Position closest;
    double east = 0, north = 0;
    SetTrack(plan.missKm, plan.speedKmh, plan.headingDeg, side, &closest, &east, &north);
    const double size = draw.Unit();  // small .. large
    plan.fairWeatherKvPerM = -draw.Between(0.10, 0.15);

    if (plan.kind == StormKind::Shower) {
        Shower shower;
        shower.amplitudeKvPerM = (draw.Chance(0.5) ? 1 : -1) * draw.Between(1, 4);
        shower.startS = request.growthStartS;
        shower.durationS = draw.Between(480, 1500);
        shower.radiusKm = draw.Between(4, 8);
        shower.closest = closest;
        shower.closestS = shower.startS + shower.durationS * draw.Between(0.3, 0.7);
        shower.velocityEastKmh = east;
        shower.velocityNorthKmh = north;
        plan.shower = shower;
    }

    if (request.model == ModelKind::Standard) {
        plan.recoveryS = draw.Between(3, 8);
        plan.coronaLimitKvPerM = draw.Between(4, 6);
        if (plan.kind != StormKind::Shower) {
            Cell cell;
            cell.growthStartS = request.growthStartS;
            cell.growthS = draw.Between(600, 1500);
            cell.matureS = draw.Between(900, 2400);
            cell.decayS = draw.Between(900, 1800);
            const double negative = plan.kind == StormKind::Silent ? draw.Between(8, 18) : 15 + 45 * size;
            cell.negative = {-negative, draw.Between(6000, 8000)};
            cell.upperPositive = {negative * draw.Between(0.7, 1.0), draw.Between(10000, 12000)};
            cell.lowerPositive = LowerPositive(cell.negative, draw.Between(1500, 3000), draw.Between(0.05, 0.2));
            cell.peakFlashesPerMin = plan.kind == StormKind::Thunderstorm ? 1 + 5 * size : 0;
            cell.cgShare = draw.Between(0.25, 0.4);
            cell.closest = closest;
            cell.closestS = cell.growthStartS + cell.growthS + cell.matureS * draw.Between(0.2, 0.8);
            cell.velocityEastKmh = east;
            cell.velocityNorthKmh = north;
            plan.cells.push_back(cell);
        }
    } else {
        // Several cells in a line across the track or in a cluster, each
        // with its own life and charges, moving together.
        plan.recoveryS = draw.Between(1.5, 3);
        plan.coronaLimitKvPerM = draw.Between(6, 8);
        plan.dischargeChannel = false;
        if (plan.kind != StormKind::Shower) {
            const int count = draw.Count(2, 4);
            const bool line = draw.Chance(0.5);
            const double spacing = draw.Between(4, 8);
            const double h = plan.headingDeg * kPi / 180;
            double firstClosestS = 0;
            for (int k = 0; k < count; ++k) {
                Cell cell;
                cell.growthStartS = request.growthStartS + (k == 0 ? 0 : draw.Between(0, 2400));
                cell.growthS = draw.Between(600, 1500);
                cell.matureS = draw.Between(600, 1800);
                cell.decayS = draw.Between(600, 1500);
                const double negative = plan.kind == StormKind::Silent ? draw.Between(6, 14)
                                                                       : (12 + 33 * size) * draw.Between(0.7, 1.0);
                cell.negative = {-negative, draw.Between(6500, 8000)};
                cell.upperPositive = {negative * draw.Between(0.8, 1.1), draw.Between(10500, 12000)};
                cell.lowerPositive = LowerPositive(cell.negative, draw.Between(2000, 3000), draw.Between(0.1, 0.25));
                cell.peakFlashesPerMin = plan.kind == StormKind::Thunderstorm ? draw.Between(0.5, 4) : 0;
                cell.cgShare = draw.Between(0.15, 0.3);
                Position offset;
                if (k > 0 && line) {
                    const double across = spacing * ((k + 1) / 2) * (k % 2 == 1 ? 1 : -1);
                    offset = {across * std::cos(h), -across * std::sin(h)};
                } else if (k > 0) {
                    offset = {draw.Between(-6, 6), draw.Between(-6, 6)};
                }
                if (k == 0) firstClosestS = cell.growthStartS + cell.growthS + cell.matureS * draw.Between(0.2, 0.8);
                cell.closestS = firstClosestS;
                cell.closest = {closest.eastKm + offset.eastKm, closest.northKm + offset.northKm};
                cell.velocityEastKmh = east;
                cell.velocityNorthKmh = north;
                plan.cells.push_back(cell);
            }
        }
    }
    DrawFlashes(plan);
    return plan;
}

void DrawFlashes(StormPlan& plan)
{
    plan.flashes.clear();
    Draw draw(Mix(plan.seed ^ 0xF1A5ULL));
    for (const Cell& cell : plan.cells) {
        if (cell.peakFlashesPerMin <= 0) continue;
        const double start = cell.growthStartS + cell.growthS;
        const double end = start + cell.matureS + cell.decayS / 3;
        const double peakPerS = cell.peakFlashesPerMin / 60;
        if (plan.model == ModelKind::Standard) {
            // A Poisson process thinned to the rate profile.
            for (double t = start + draw.Exponential(1 / peakPerS); t < end; t += draw.Exponential(1 / peakPerS)) {
                if (draw.Chance(RateProfile(cell, t))) plan.flashes.push_back(MakeFlash(cell, t, plan.model, draw));
            }
        } else {
            // A renewal process, more regular than Poisson: gamma intervals
            // of shape 3 and mean 1 in the cell's expected flash count
            // (the integral of its rate), which is followed second by second.
            const auto gap = [&draw] {
                return (draw.Exponential(1) + draw.Exponential(1) + draw.Exponential(1)) / 3;
            };
            double expected = 0, next = gap();
            for (double t = start; t < end; t += 1) {
                expected += peakPerS * RateProfile(cell, t + 0.5);
                while (expected >= next) {
                    plan.flashes.push_back(MakeFlash(cell, t + draw.Unit(), plan.model, draw));
                    next += gap();
                }
            }
        }
    }
    std::sort(plan.flashes.begin(), plan.flashes.end(),
              [](const Flash& a, const Flash& b) { return a.timeS < b.timeS; });
}

// ---- reporting ------------------------------------------------------------------

int FieldState(int steps)
{
    if (steps < 150) return 0;
    if (steps < 300) return 1;
    return steps <= 395 ? 2 : 3;
}

int DischargeState(int tenths)
{
    if (tenths == 0) return 0;
    if (tenths < 50) return 1;
    return tenths < 100 ? 2 : 3;
}

ChannelReading Report(double fieldKvPerM, int dischargeTenths, int otherSteps)
{
    ChannelReading reading;
    const int steps = static_cast<int>(std::min<double>(std::lround(std::fabs(fieldKvPerM) * 100), kFullScaleSteps));
    const int other = std::clamp(otherSteps, 0, kFullScaleSteps);
    reading.negative = fieldKvPerM < 0 ? steps : other;
    reading.positive = fieldKvPerM < 0 ? other : steps;
    reading.negativeState = FieldState(reading.negative);
    reading.positiveState = FieldState(reading.positive);
    reading.discharge = std::clamp(dischargeTenths, 0, 999);
    reading.dischargeState = DischargeState(reading.discharge);
    return reading;
}

// ---- the storm ------------------------------------------------------------------

Thunderstorm::Thunderstorm(StormPlan plan) : plan_(std::move(plan))
{
    std::sort(plan_.flashes.begin(), plan_.flashes.end(),
              [](const Flash& a, const Flash& b) { return a.timeS < b.timeS; });
    // exp(-14) of a 30 kV/m step is below a thousandth of a step.
    longestFlashEffectS_ = 14 * plan_.recoveryS;
}

double Thunderstorm::CloudField(Position at, double timeS) const
{
    double volts = 0;
    for (const Cell& cell : plan_.cells) {
        const double n = cell.NegativeFraction(timeS), p = cell.PositiveFraction(timeS);
        if (n <= 0 && p <= 0) continue;
        const double d = DistanceKm(at, cell.At(timeS)) * 1000;
        volts += ImageField(cell.negative.chargeC * n, cell.negative.heightM, d);
        volts += ImageField(cell.lowerPositive.chargeC * n, cell.lowerPositive.heightM, d);
        volts += ImageField(cell.upperPositive.chargeC * p, cell.upperPositive.heightM, d);
    }
    return volts / 1000;
}

double Thunderstorm::FlashStep(const Flash& flash, Position at)
{
    const double d = DistanceKm(at, flash.chargeAt) * 1000;
    // Taking away negative charge is adding its opposite.
    double volts = ImageField(flash.chargeC, flash.negativeHeightM, d);
    if (!flash.cloudToGround) volts += ImageField(-flash.chargeC, flash.positiveHeightM, d);
    return volts / 1000;
}

double Thunderstorm::SurfaceField(Position at, double timeS) const
{
    const double limit = plan_.coronaLimitKvPerM;
    double field = limit * std::tanh(CloudField(at, timeS) / limit);

    // Flashes since a while ago, each step recovering as the cloud charges again.
    const auto first = std::lower_bound(plan_.flashes.begin(), plan_.flashes.end(), timeS - longestFlashEffectS_,
                                        [](const Flash& f, double t) { return f.timeS < t; });
    for (auto f = first; f != plan_.flashes.end() && f->timeS <= timeS; ++f) {
        field += FlashStep(*f, at) * std::exp(-(timeS - f->timeS) / plan_.recoveryS);
    }

    if (plan_.shower) {
        const Shower& s = *plan_.shower;
        const double x = (timeS - s.startS) / s.durationS;
        if (x > 0 && x < 1) {
            const double envelope = std::pow(std::sin(kPi * x), 2);
            const double r = DistanceKm(at, s.At(timeS)) / s.radiusKm;
            const double phase = static_cast<double>(plan_.seed % 1000);
            const double ripple = 1 + 0.3 * std::sin(2 * kPi * timeS / 83 + phase) * std::sin(2 * kPi * timeS / 31);
            field += s.amplitudeKvPerM * envelope * std::exp(-r * r) * ripple;
        }
    }

    // Fair weather: the daily (Carnegie) variation, highest about 19 UTC,
    // and a slow drift of a few hundredths.
    const double utcHour = std::fmod((plan_.dayStartUtcS + timeS) / kSecondsPerHour, 24.0);
    const double phase = static_cast<double>(Mix(plan_.seed) % 6283) / 1000;
    field += plan_.fairWeatherKvPerM * (1 + 0.15 * std::cos(2 * kPi * (utcHour - 19) / 24)) +
             0.02 * std::sin(2 * kPi * timeS / 2400 + phase) + 0.01 * std::sin(2 * kPi * timeS / 700 + 2 * phase);
    return field;
}

double Thunderstorm::Noise(double timeS, int instrument, int channel) const
{
    const auto ms = static_cast<std::uint64_t>(std::llround(timeS * 1000));
    const std::uint64_t h = Mix(Mix(Mix(plan_.seed) ^ static_cast<std::uint64_t>(instrument)) ^
                                (ms * 4 + static_cast<std::uint64_t>(channel)));
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1;
}

double Thunderstorm::MeasuredField(Position at, double timeS, int instrument) const
{
    return SurfaceField(at, timeS) + plan_.noiseKvPerM * Noise(timeS, instrument, 0);
}

int Thunderstorm::DischargeTenths(Position at, double timeS) const
{
    if (!plan_.dischargeChannel) return 0;
    const double e = std::fabs(CloudField(at, timeS));
    const double onset = plan_.coronaOnsetKvPerM;
    if (e <= onset) return 0;
    return static_cast<int>(std::min(999.0, std::round(plan_.dischargePerKv2 * (e * e - onset * onset))));
}

ChannelReading Thunderstorm::Reading(Position at, double timeS, int instrument) const
{
    const int other = static_cast<int>((Noise(timeS, instrument, 1) + 1) * 1.5);  // 0..2 steps
    return Report(MeasuredField(at, timeS, instrument), DischargeTenths(at, timeS), other);
}

double Thunderstorm::ActivityStartS() const
{
    double start = plan_.shower ? plan_.shower->startS : 1e300;
    for (const Cell& cell : plan_.cells) start = std::min(start, cell.growthStartS);
    return start == 1e300 ? 0 : start;
}

double Thunderstorm::ActivityEndS() const
{
    double end = plan_.shower ? plan_.shower->startS + plan_.shower->durationS : 0;
    for (const Cell& cell : plan_.cells) end = std::max(end, cell.EndS());
    if (!plan_.flashes.empty()) end = std::max(end, plan_.flashes.back().timeS);
    return end;
}

double Thunderstorm::PeakChargeC() const
{
    double peak = 0;
    for (const Cell& cell : plan_.cells) {
        peak = std::max({peak, std::fabs(cell.negative.chargeC), std::fabs(cell.upperPositive.chargeC)});
    }
    return peak;
}

}  // namespace sim::storm
