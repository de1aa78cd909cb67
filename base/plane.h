// A flat map round a point: metres east and north of it, good to a few
// metres over tens of kilometres, and the eight compass points. Shared by
// the site's storm (console) and the warning's storm cells (alarms).
#pragma once

#include <utility>

namespace quorel {

struct PlanePoint {
    double east = 0;   // metres
    double north = 0;  // metres
};

// Metres east and north of (lat0, lon0) on a sphere of the Earth's mean
// radius (equirectangular: good to a few metres over tens of kilometres).
PlanePoint ToPlane(double latitude, double longitude, double latitude0, double longitude0);
// The inverse: latitude and longitude of a point east and north of (lat0, lon0).
std::pair<double, double> FromPlane(const PlanePoint& point, double latitude0, double longitude0);

// 0 north, 1 north-east, ... 7 north-west: the compass point nearest the
// bearing (degrees clockwise from north).
int CompassPoint(double bearingDeg);

}  // namespace quorel
