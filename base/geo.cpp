#include "base/geo.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEarthRadiusKm = 6371.0088;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

}  // namespace

double GreatCircleKm(double latitudeA, double longitudeA, double latitudeB, double longitudeB)
{
    const double lat1 = latitudeA * kRadiansPerDegree;
    const double lat2 = latitudeB * kRadiansPerDegree;
    const double dLat = lat2 - lat1;
    const double dLon = (longitudeB - longitudeA) * kRadiansPerDegree;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusKm * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}
