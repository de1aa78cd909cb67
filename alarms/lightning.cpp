#include "alarms/lightning.h"

#include <algorithm>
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

namespace {

const LocalText kNetworkHeader = {"Kopfzeile ist nicht time_utc,latitude,longitude,kind,received_utc",
                                  "the header is not time_utc,latitude,longitude,kind,received_utc",
                                  "l'en-tête n'est pas time_utc,latitude,longitude,kind,received_utc"};
const LocalText kNetworkCells = {"nicht vier oder fünf Felder", "not four or five cells", "pas quatre ou cinq champs"};
const LocalText kNetworkKind = {"Art ist weder ground noch cloud", "kind is neither ground nor cloud",
                                "le type n'est ni ground ni cloud"};
const LocalText kReceived = {"empfangen vor dem Blitz oder keine UTC-Zeit", "received before it struck, or not a UTC time",
                             "reçu avant l'éclair, ou pas une heure UTC"};

// The lines of a CSV file after its header: `row` for each cell list (blank
// lines skipped), which returns the refusal or nothing. The first refusal
// ends the parse; `*number` is then its line.
template <typename Row>
std::optional<CsvProblem> ParseRows(std::string_view text, bool (*headerOk)(std::string_view),
                                    const LocalText& headerText, Row row)
{
    // A UTF-8 byte order mark before the header is tolerated.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t number = 0;
    bool header = false;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++number;
        if (raw.size() > MAX_LINE) return CsvProblem{number, &kTooLong, {}};
        const std::string_view line = Trim(raw);
        if (!header) {
            if (!headerOk(Lower(line))) return CsvProblem{number, &headerText, std::string(line.substr(0, 80))};
            header = true;
            continue;
        }
        if (line.empty()) continue;
        const auto cells = CsvCells(line, 8);
        std::optional<std::pair<const LocalText*, std::string>> refused = row(cells, line);
        if (refused) return CsvProblem{number, refused->first, refused->second.substr(0, 80)};
    }
    if (!header) return CsvProblem{1, &kEmpty, {}};
    return std::nullopt;
}

using Refusal = std::optional<std::pair<const LocalText*, std::string>>;

}  // namespace

FlashParse ParseFlashCsv(std::string_view text)
{
    FlashParse out;
    out.problem = ParseRows(
        text, [](std::string_view h) { return h == "time_utc,latitude,longitude,kind"; }, kHeader,
        [&](const auto& cells, std::string_view line) -> Refusal {
            if (!cells || cells->size() != 4) return {{&kCells, std::string(line)}};
            const auto t = ParseIsoUtc(Trim((*cells)[0]));
            if (!t) return {{&kTime, (*cells)[0]}};
            const auto lat = Degrees((*cells)[1], 90);
            if (!lat) return {{&kLatitude, (*cells)[1]}};
            const auto lon = Degrees((*cells)[2], 180);
            if (!lon) return {{&kLongitude, (*cells)[2]}};
            const std::string kind = Lower(Trim((*cells)[3]));
            if (kind != "cg" && kind != "ic") return {{&kKind, (*cells)[3]}};
            if (out.flashes.size() >= MAX_FLASHES) return {{&kTooMany, {}}};
            out.flashes.push_back(ReferenceFlash{*t, GeoPoint{*lat, *lon}, kind == "cg"});
            return std::nullopt;
        });
    if (out.problem) out.flashes.clear();
    return out;
}

NetworkParse ParseNetworkCsv(std::string_view text, std::int64_t latencyMs)
{
    NetworkParse out;
    out.problem = ParseRows(
        text,
        [](std::string_view h) {
            return h == "time_utc,latitude,longitude,kind,received_utc" || h == "time_utc,latitude,longitude,kind";
        },
        kNetworkHeader,
        [&](const auto& cells, std::string_view line) -> Refusal {
            if (!cells || cells->size() < 4 || cells->size() > 5) return {{&kNetworkCells, std::string(line)}};
            // Within what nanoseconds since 1970 hold (to the 23rd century).
            constexpr std::int64_t kLatestMs = 9'000'000'000'000;
            const auto t = ParseIsoUtc(Trim((*cells)[0]));
            if (!t || *t < 0 || *t > kLatestMs) return {{&kTime, (*cells)[0]}};
            const auto lat = Degrees((*cells)[1], 90);
            if (!lat) return {{&kLatitude, (*cells)[1]}};
            const auto lon = Degrees((*cells)[2], 180);
            if (!lon) return {{&kLongitude, (*cells)[2]}};
            const std::string kind = Lower(Trim((*cells)[3]));
            NetworkFlash f;
            if (kind == "ground" || kind == "cg") {
                f.kind = NetworkFlashKind::Ground;
            } else if (kind == "cloud" || kind == "ic") {
                f.kind = NetworkFlashKind::Cloud;
            } else {
                return {{&kNetworkKind, (*cells)[3]}};
            }
            std::int64_t received = *t + std::clamp<std::int64_t>(latencyMs, 0, 86'400'000);
            if (cells->size() == 5 && !Trim((*cells)[4]).empty()) {
                const auto r = ParseIsoUtc(Trim((*cells)[4]));
                if (!r || *r < *t || *r > kLatestMs) return {{&kReceived, (*cells)[4]}};
                received = *r;
            }
            if (out.flashes.size() >= MAX_FLASHES) return {{&kTooMany, {}}};
            f.timeUtcNs = *t * 1'000'000;
            f.receivedUtcNs = received * 1'000'000;
            f.latitude = *lat;
            f.longitude = *lon;
            out.flashes.push_back(f);
            return std::nullopt;
        });
    if (out.problem) out.flashes.clear();
    return out;
}

}  // namespace quorel::alarms
