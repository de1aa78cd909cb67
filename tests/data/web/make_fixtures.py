#!/usr/bin/env python3
"""Writes the site page's fixtures: four stations on a 3 km ring, a storm
coming from the north-east. Run again after changing it; the files are kept
in the repository so the tests and pictures do not depend on this script."""
import json, math, os, random

here = os.path.dirname(os.path.abspath(__file__))
NOW = 1797603600000            # 2026-12-18 14:20:00 UTC
LAT0, LON0 = 46.9480, 7.4474   # the site's centre
KX = 111.32 * math.cos(math.radians(LAT0))
KY = 110.57
rng = random.Random(42)

def place(bearing_deg, km):
    b = math.radians(bearing_deg)
    return round(LAT0 + math.cos(b) * km / KY, 5), round(LON0 + math.sin(b) * km / KX, 5)

STATIONS = [("north", 0), ("east", 90), ("south", 180), ("west", 270)]

def field(name, t_min):
    """Negative and positive field (kV/m) t_min minutes before now."""
    bearing = dict(STATIONS)[name]
    near = 1.0 + 0.35 * math.cos(math.radians(bearing - 45))   # the storm is north-east
    onset = max(0.0, 30 - t_min) / 30                          # builds over the last half hour
    base = 0.12 + 0.02 * math.sin(t_min / 4 + bearing)
    neg = -(0.05 + 6.5 * near * onset ** 1.6) + rng.uniform(-0.15, 0.15) * onset
    pos = base + (1.2 * near * onset if onset > 0.4 else 0) + rng.uniform(-0.05, 0.05)
    # The instrument reports at most 3.99 kV/m on either channel.
    return round(max(min(neg, -0.01), -3.99), 2), round(min(pos, 3.99), 2)

def storm_flashes(storm_km, count, spread_min=30):
    out = []
    for i in range(count):
        age = rng.uniform(0, spread_min)
        d = storm_km + age * 0.45 + rng.gauss(0, 1.6)          # farther the older: it is coming
        b = 45 + rng.gauss(0, 9)
        lat, lon = place(b, max(2.0, d))
        out.append({"time": int(NOW - age * 60000), "latitude": lat, "longitude": lon,
                    "source": "network" if rng.random() < 0.6 else "stations"})
    return sorted(out, key=lambda f: f["time"])

def status(level, reason, since_min, clears_in, storm_km, arrival, flashes10, in_warning, alarms_extra):
    stations = []
    for name, bearing in STATIONS:
        lat, lon = place(bearing, 3.0)
        neg, pos = field(name, 0)
        st = {"name": name, "status": "online", "link": "connected",
              "level": 0, "negativeField": neg, "positiveField": pos, "ageS": 1,
              "alarms": [], "latitude": lat, "longitude": lon}
        if name in ("north", "east"):
            st["level"] = level
            st["alarms"] = ["negativeField"] + (alarms_extra if name == "north" else [])
        if name == "west":
            st.update(status="lastWill", link=None, level=None, ageS=642,
                      negativeField=-0.21, positiveField=0.14, alarms=["station"])
        stations.append(st)
    return {"site": {"time": NOW, "site": "Quorel Lab", "level": level, "since": NOW - since_min * 60000,
                     "reason": reason, "clearsIn": clears_in, "blind": False,
                     "stationsOnline": 3, "stationsInWarning": in_warning, "flashes10min": flashes10,
                     "radiusKm": 10,
                     "storm": {"bearingDeg": 44, "distanceKm": storm_km, "motion": "coming",
                               "speedKmh": 27, "arrivalMin": arrival}},
            "stations": stations,
            "flashes": storm_flashes(storm_km, 46)}

def history():
    stations = []
    for name, _ in STATIONS:
        points = []
        for i in range(120, -1, -1):
            t_min = i * 0.5
            neg, pos = field(name, t_min)
            if name == "west" and t_min < 10.7:
                continue                                       # offline for the last ten minutes
            points.append([int(NOW - t_min * 60000), neg, pos])
        stations.append({"name": name, "points": points})
    return {"now": NOW, "from": NOW - 3600000, "stations": stations,
            "levels": [{"from": NOW - 52 * 60000, "to": NOW - 47 * 60000, "level": 1},
                       {"from": NOW - 23 * 60000, "to": None, "level": 1}]}

def write(name, body):
    with open(os.path.join(here, name), "w", encoding="utf-8") as f:
        json.dump(body, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")

write("status.json", status(1, "High field at north and east; flashes 12 km north-east", 23, None, 12.4, 27, 9, 2,
                            ["discharge"]))
write("status-warning.json", status(2, "Flashes within 10 km: the nearest 8.6 km north-east", 2, 1140, 8.6, 19, 17, 2,
                                    ["discharge"]))
write("history.json", history())
with open(os.path.join(here, "metrics.txt"), "w") as f:
    f.write("# HELP quorel_site_level The site's level (0 clear, 1 watch, 2 warning).\n"
            "# TYPE quorel_site_level gauge\nquorel_site_level 1\n"
            "# HELP quorel_site_stations_online Stations online.\n"
            "# TYPE quorel_site_stations_online gauge\nquorel_site_stations_online 3\n")
