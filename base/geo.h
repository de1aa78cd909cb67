// Places on the globe: the great-circle distance between two of them.
#pragma once

// Great-circle distance in km between two points given in degrees (WGS 84
// latitude and longitude; haversine on the mean Earth radius, 6371.0088 km).
double GreatCircleKm(double latitudeA, double longitudeA, double latitudeB, double longitudeB);
