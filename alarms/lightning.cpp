#include "alarms/lightning.h"

#include <charconv>
#include <cmath>

#include "base/csv.h"
#include "base/geo.h"
#include "base/strings.h"
#include "base/utc_time.h"

namespace quorel::alarms {

namespace {

constexpr std::size_t MAX_LINE = 1024;

const LocalText kHeader = {"Kopfzeile ist nicht time_utc,latitude,longitude,kind",
                           "the header is not time_utc,latitude,longitude,kind",
                           "l'en-tête n'est pas time_utc,latitude,longitude,kind"};
const LocalText kCells = {"nicht vier Felder", "not four cells", "pas quatre champs"};
const LocalText kTime = {"keine UTC-Zeit (2027-01-01T00:00:00Z)", "not a UTC time (2027-01-01T00:00:00Z)",
                         "pas une heure UTC (2027-01-01T00:00:00Z)"};
const LocalText kLatitude = {"keine Breite (-90 … 90)", "not a latitude (-90 … 90)", "pas une latitude (-90 … 90)"};
const LocalText kLongitude = {"keine Länge (-180 … 180)", "not a longitude (-180 … 180)",
                              "pas une longitude (-180 … 180)"};
const LocalText kKind = {"Art ist weder cg noch ic", "kind is neither cg nor ic", "le type n'est ni cg ni ic"};
const LocalText kTooLong = {"Zeile zu lang", "line too long", "ligne trop longue"};
const LocalText kTooMany = {"zu viele Blitze", "too many flashes", "trop d'éclairs"};
const LocalText kEmpty = {"leere Datei", "empty file", "fichier vide"};

std::optional<double> Degrees(const std::string& text, double bound)
{
    const std::string_view t = Trim(text);
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || std::fabs(v) > bound)
        return std::nullopt;
    return v;
}

}  // namespace

double DistanceKm(GeoPoint a, GeoPoint b) { return GreatCircleKm(a.latitude, a.longitude, b.latitude, b.longitude); }

std::string CsvProblem::text(const std::string& file, int lang) const
{
    std::string out = file + ":" + std::to_string(line) + ": " + (what != nullptr ? what->Or(lang) : "");
    if (!detail.empty()) out += " (" + Shown(detail) + ")";
    return out;
}

FlashParse ParseFlashCsv(std::string_view text)
{
    FlashParse out;
    // A UTF-8 byte order mark before the header is tolerated.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t number = 0;
    bool header = false;
    const auto refuse = [&](const LocalText& what, std::string_view detail) {
        out.problem = CsvProblem{number, &what, std::string(detail.substr(0, 80))};
        out.flashes.clear();
        return out;
    };
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++number;
        if (raw.size() > MAX_LINE) return refuse(kTooLong, {});
        const std::string_view line = Trim(raw);
        if (!header) {
            if (Lower(line) != "time_utc,latitude,longitude,kind") return refuse(kHeader, line);
            header = true;
            continue;
        }
        if (line.empty()) continue;
        const auto cells = CsvCells(line, 8);
        if (!cells || cells->size() != 4) return refuse(kCells, line);
        const auto t = ParseIsoUtc(Trim((*cells)[0]));
        if (!t) return refuse(kTime, (*cells)[0]);
        const auto lat = Degrees((*cells)[1], 90);
        if (!lat) return refuse(kLatitude, (*cells)[1]);
        const auto lon = Degrees((*cells)[2], 180);
        if (!lon) return refuse(kLongitude, (*cells)[2]);
        const std::string kind = Lower(Trim((*cells)[3]));
        if (kind != "cg" && kind != "ic") return refuse(kKind, (*cells)[3]);
        if (out.flashes.size() >= MAX_FLASHES) return refuse(kTooMany, {});
        out.flashes.push_back(ReferenceFlash{*t, GeoPoint{*lat, *lon}, kind == "cg"});
    }
    if (!header) {
        number = 1;
        return refuse(kEmpty, {});
    }
    return out;
}

}  // namespace quorel::alarms
