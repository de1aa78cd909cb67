// A thunderstorm as the ground below it sees it: charge centres in a moving
// cloud, the vertical field they make at the ground over a conducting earth
// (method of images), flashes that take charge away and let the field step
// and recover, point discharge (corona) that limits the surface field, the
// fair-weather field with its daily variation, drift and the mill's noise;
// and storms that must not end in lightning at a site (cells that never
// flash, far passes, rain showers that move the field without lightning).
//
// Sign convention: the physical vertical field, upward positive. The
// fair-weather field is then slightly negative (about -0.12 kV/m), the field
// under a cloud's main negative charge positive, and a flash overhead steps
// it down.
//
// Everything is precomputed from a plan at construction (the flashes with
// their times and places), so the field can be evaluated at any exact time
// and position; the noise is a hash of the seed, the instrument and the
// time in ms. Pure standard C++ and deterministic from the seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::storm {

inline constexpr double kEpsilon0 = 8.8541878128e-12;  // F/m
inline constexpr double kPi = 3.14159265358979323846;

// The vertical field (V/m, upward positive) at the ground, at horizontal
// distance `distanceM` from a point charge `chargeC` at `heightM` above a
// conducting ground: E = -Q H / (2 pi eps0 (H^2 + D^2)^(3/2)).
double ImageField(double chargeC, double heightM, double distanceM);

// A point of the local plane around a site centre, km east and north.
struct Position {
    double eastKm = 0;
    double northKm = 0;
};
double DistanceKm(Position a, Position b);

struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
};
// Equirectangular projection around `centre`: good to metres within the
// tens of km a storm covers.
Position ToPlane(GeoPoint centre, GeoPoint point);
GeoPoint ToGeo(GeoPoint centre, Position position);

enum class ModelKind { Standard, Other };
enum class StormKind { Thunderstorm, Silent, Shower };  // Silent: a cell that charges but never flashes
const char* ModelName(ModelKind model);
const char* KindName(StormKind kind);

// One charge centre of a cell: its size at full development and height.
struct ChargeCentre {
    double chargeC = 0;  // signed: the main negative centre is negative
    double heightM = 0;
};

// One cell: its life and its track. Times are seconds of storm time.
struct Cell {
    double growthStartS = 0;
    double growthS = 900;   // growth until the first flash
    double matureS = 1800;  // the mature phase
    double decayS = 1200;   // decay: the negative charge goes first
    ChargeCentre negative{-40, 7000}, upperPositive{40, 11000}, lowerPositive{5, 2000};
    Position closest;        // where the cell is at closestS
    double closestS = 0;
    double velocityEastKmh = 0, velocityNorthKmh = 0;
    double peakFlashesPerMin = 3;  // flash rate at the height of the mature phase
    double cgShare = 0.3;          // share of the flashes that strike ground

    Position At(double timeS) const;
    double EndS() const { return growthStartS + growthS + matureS + decayS; }
    // Fraction of the full charge present at `timeS`: negative and lower
    // positive centre, upper positive centre.
    double NegativeFraction(double timeS) const;
    double PositiveFraction(double timeS) const;
};

// A charged-precipitation field excursion: no lightning, minutes long, of
// either sign, under the shower as it moves.
struct Shower {
    double amplitudeKvPerM = 0;  // signed, at the shower's centre at its peak
    double startS = 0, durationS = 900;
    double radiusKm = 5;  // the footprint's scale
    Position closest;
    double closestS = 0;
    double velocityEastKmh = 0, velocityNorthKmh = 0;
    Position At(double timeS) const;
};

struct Flash {
    double timeS = 0;
    bool cloudToGround = false;  // "cg"; else a cloud flash "ic"
    Position where;              // the strike point, or the cloud flash's centre
    Position chargeAt;           // where the charge was taken away (the cell)
    double chargeC = 0;          // charge removed (positive number)
    double negativeHeightM = 0;  // height of the negative charge removed
    double positiveHeightM = 0;  // cloud flashes: height of the positive charge neutralised
};

// What a storm is made of; Plan() draws one, tests build their own.
struct StormPlan {
    ModelKind model = ModelKind::Standard;
    StormKind kind = StormKind::Thunderstorm;
    std::uint64_t seed = 1;
    double missKm = 0, speedKmh = 0, headingDeg = 0;  // of the (first) cell's track, from the site centre
    std::vector<Cell> cells;
    std::optional<Shower> shower;
    double recoveryS = 5;               // time constant of the field's recovery after a flash
    double coronaLimitKvPerM = 5;       // point discharge limits the surface field to about this
    double coronaOnsetKvPerM = 3;       // the point-discharge current starts above this
    double dischargePerKv2 = 1.5;       // tenths of the discharge channel per (kV/m)^2 above onset
    bool dischargeChannel = true;       // false: the discharge channel stays quiet
    double fairWeatherKvPerM = -0.12;   // mean fair-weather field
    double dayStartUtcS = 0;            // UTC seconds of storm time 0 (the daily variation)
    double noiseKvPerM = 0.025;         // the mill's noise: a few 0.01 kV/m steps
    // Draws the flashes and keeps them (no flashes for Silent and Shower).
    std::vector<Flash> flashes;
};

// The choices a caller may fix when a plan is drawn; the rest is drawn from
// the seed within the model's ranges.
struct PlanRequest {
    std::uint64_t seed = 1;
    ModelKind model = ModelKind::Standard;
    std::optional<StormKind> kind;
    std::optional<double> missKm, speedKmh, headingDeg;
    double growthStartS = 3600;  // fair weather before the (first) cell grows
    double dayStartUtcS = 0;
};
// Draws a storm; flashes included. Deterministic in the request.
StormPlan Plan(const PlanRequest& request);
// Fills plan.flashes from its cells (a random process seeded by plan.seed).
void DrawFlashes(StormPlan& plan);

// What the instrument reports for a field: the size on the channel of its
// sign (R for negative, B for positive) in 0.01 kV/m steps up to 3.99, the
// other channel 0 to a few steps; the states 0..3 by level as the simulator
// gives them; the discharge in tenths with its state.
struct ChannelReading {
    int negative = 0, negativeState = 0;
    int positive = 0, positiveState = 0;
    int discharge = 0, dischargeState = 0;
};
inline constexpr int kFullScaleSteps = 399;
int FieldState(int steps);
int DischargeState(int tenths);
// `otherSteps` is what the channel of the other sign shows (0..a few).
ChannelReading Report(double fieldKvPerM, int dischargeTenths, int otherSteps);

class Thunderstorm {
public:
    explicit Thunderstorm(StormPlan plan);

    const StormPlan& Plan() const { return plan_; }
    const std::vector<Flash>& Flashes() const { return plan_.flashes; }

    // The field of the cloud's charges at a point (kV/m), without corona,
    // flashes, fair weather or noise.
    double CloudField(Position at, double timeS) const;
    // The field's change at `at` caused by `flash`, right after it (kV/m).
    static double FlashStep(const Flash& flash, Position at);
    // The surface field without noise (kV/m): the cloud field limited by
    // corona, the flashes' steps recovering, the shower, fair weather and
    // its drift.
    double SurfaceField(Position at, double timeS) const;
    // As the mill measures it: with its noise for `instrument`.
    double MeasuredField(Position at, double timeS, int instrument) const;
    // The discharge channel in tenths: the point-discharge (corona) current
    // of the instrument's mast under the cloud field.
    int DischargeTenths(Position at, double timeS) const;
    // The instrument's whole report at an exact time.
    ChannelReading Reading(Position at, double timeS, int instrument) const;

    // When the cloud starts growing, and when everything is over: the last
    // flash, the end of the cells' decay or of the shower.
    double ActivityStartS() const;
    double ActivityEndS() const;
    // The largest charge of any centre (C), for the library's description.
    double PeakChargeC() const;

private:
    double Noise(double timeS, int instrument, int channel) const;  // -1..1

    StormPlan plan_;
    double longestFlashEffectS_ = 0;
};

}  // namespace sim::storm
