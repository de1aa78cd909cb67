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

std::pair<double, double> FromPlane(const PlanePoint& point, double latitude0, double longitude0)
{
    const double rad = kPi / 180;
    const double latitude = latitude0 + point.north / kEarthRadiusM / rad;
    const double across = std::cos(latitude0 * rad);
    const double longitude = longitude0 + (across > 1e-9 ? point.east / (kEarthRadiusM * across) / rad : 0.0);
    return {latitude, longitude};
}

int CompassPoint(double bearingDeg)
{
    double b = std::fmod(bearingDeg, 360.0);
    if (b < 0) b += 360;
    return static_cast<int>(std::floor((b + 22.5) / 45.0)) % 8;
}

}  // namespace quorel
