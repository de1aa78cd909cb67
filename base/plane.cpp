#include "base/plane.h"

#include <cmath>

namespace quorel {

namespace {

constexpr double kEarthRadiusM = 6'371'000;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

PlanePoint ToPlane(double latitude, double longitude, double latitude0, double longitude0)
{
    const double rad = kPi / 180;
    return {(longitude - longitude0) * rad * kEarthRadiusM * std::cos(latitude0 * rad),
            (latitude - latitude0) * rad * kEarthRadiusM};
}

int CompassPoint(double bearingDeg)
{
    double b = std::fmod(bearingDeg, 360.0);
    if (b < 0) b += 360;
    return static_cast<int>(std::floor((b + 22.5) / 45.0)) % 8;
}

}  // namespace quorel
