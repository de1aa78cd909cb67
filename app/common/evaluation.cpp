#include "app/common/evaluation.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "alarms/alarm_settings.h"
#include "alarms/warning_config.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "console/site_storm.h"
#include "history/csv_export.h"

namespace quorel::evaluation {

namespace {

const LocalText kNoFile = {"%1: Datei nicht gefunden", "%1: no such file", "%1 : fichier introuvable"};
const LocalText kUnreadable = {"%1: nicht lesbar", "%1: cannot be read", "%1 : illisible"};
const LocalText kTooLarge = {"%1: zu groß", "%1: too large", "%1 : trop grand"};
const LocalText kStationRefused = {"%1: [Station] latitude/longitude verworfen (%2)",
                                   "%1: [Station] latitude/longitude refused (%2)",
                                   "%1 : [Station] latitude/longitude refusées (%2)"};

bool IsCsv(const std::string& path) { return path.size() > 4 && Lower(path.substr(path.size() - 4)) == ".csv"; }

std::optional<double> ParseNumber(std::string_view text)
{
    text = Trim(text);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<alarms::GeoPoint> ParsePoint(std::string_view text)
{
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto lat = ParseNumber(text.substr(0, comma));
    const auto lon = ParseNumber(text.substr(comma + 1));
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
    return alarms::GeoPoint{*lat, *lon};
}

Configuration FromSettings(QSettings& settings, std::string name, int lang)
{
    Configuration c;
    c.name = std::move(name);
    const alarms::LoadedAlarmSettings loaded = alarms::LoadAlarmSettings(settings, lang);
    c.alarms = loaded.config;
    c.refused = loaded.refused;
    const alarms::LoadedWarningSettings warning = alarms::LoadWarningSettings(settings, lang);
    c.warning = warning.config;
    c.refused.insert(c.refused.end(), warning.refused.begin(), warning.refused.end());
    const QString lat = settings.value("Station/latitude").toString();
    const QString lon = settings.value("Station/longitude").toString();
    if (!lat.isEmpty() || !lon.isEmpty()) {
        const auto point = ParsePoint((lat + "," + lon).toStdString());
        if (point) {
            c.station = point;
        } else {
            std::fprintf(stderr, "quorel-evaluate: %s\n",
                         Fill(kStationRefused.Or(lang), {c.name, Shown((lat + "," + lon).toStdString())}).c_str());
        }
    }
    return c;
}

}  // namespace

std::optional<Configuration> LoadConfiguration(const std::string& path, int lang, std::string* error)
{
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        *error = Fill(kNoFile.Or(lang), {path});
        return std::nullopt;
    }
    if (!info.isFile() || !info.isReadable()) {
        *error = Fill(kUnreadable.Or(lang), {path});
        return std::nullopt;
    }
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        *error = Fill(kUnreadable.Or(lang), {path});
        return std::nullopt;
    }
    return FromSettings(settings, path, lang);
}

Configuration DesktopConfiguration(int lang)
{
    QSettings settings("Kelmo", "Quorel");
    const std::string file = settings.fileName().toStdString();
    if (!QFileInfo::exists(settings.fileName())) {
        Configuration c;
        c.name = "defaults";
        return c;
    }
    return FromSettings(settings, file, lang);
}

std::optional<std::vector<alarms::ReferenceFlash>> LoadFlashes(const std::string& path, int lang, std::string* error)
{
    const FileRead read = ReadBounded(path, MAX_LIGHTNING_BYTES);
    if (!read.ok) {
        *error = Fill((read.missing ? kNoFile : read.tooLarge ? kTooLarge : kUnreadable).Or(lang), {path});
        return std::nullopt;
    }
    alarms::FlashParse parsed = alarms::ParseFlashCsv(read.data);
    if (parsed.problem) {
        *error = parsed.problem->text(path, lang);
        return std::nullopt;
    }
    // Cloud flashes do not strike the ground: they neither make an episode
    // nor a hazard at the site.
    std::vector<alarms::ReferenceFlash> ground;
    for (const alarms::ReferenceFlash& f : parsed.flashes)
        if (f.ground) ground.push_back(f);
    return ground;
}

// ---- the evaluation ----

// Hands each event to every configuration's rule, in order. (The bus's
// guard against subscribers leaving mid-round costs a copy per reading;
// these never leave.)
struct FanOut final : ReadingsSink {
    std::vector<ReadingsSink*> sinks;
    void onConnected(const Identity& v) override { for (ReadingsSink* s : sinks) s->onConnected(v); }
    void onReading(const Reading& v) override { for (ReadingsSink* s : sinks) s->onReading(v); }
    void onClosed(const HostTime& v) override { for (ReadingsSink* s : sinks) s->onClosed(v); }
    void onLinkLost(const LinkLoss& v) override { for (ReadingsSink* s : sinks) s->onLinkLost(v); }
};

// The stations of a site and what their engines gave, per configuration,
// until the database's last instrument is done.
struct Evaluation::SiteBuffer {
    std::string input;
    std::vector<std::string> stations;  // the identities with a position
    std::vector<alarms::Span> covered;
    std::vector<std::vector<alarms::WarningInterval>> intervals;
    std::vector<std::vector<alarms::Flash>> flashes;

    bool has(const std::string& identity) const
    {
        return std::find(stations.begin(), stations.end(), identity) != stations.end();
    }
};

namespace {

// The levels the network's own flashes give the site, as the console
// derives them: each station's flashes reported to one SiteStorm in time
// order and the storm ticked each second, as the console ticks it, from
// the first flash until the last has left the track's span; the level
// sampled at each tick.
std::vector<alarms::WarningInterval> NetworkIntervals(std::vector<alarms::Flash> flashes,
                                                      const std::map<std::string, alarms::GeoPoint>& positions,
                                                      alarms::GeoPoint centre, double radiusKm)
{
    std::vector<alarms::WarningInterval> out;
    if (flashes.empty()) return out;
    std::stable_sort(flashes.begin(), flashes.end(),
                     [](const alarms::Flash& a, const alarms::Flash& b) { return a.utcMs < b.utcMs; });
    console::SiteStorm storm(radiusKm);
    // The open stretch of each level (index 1 and 2).
    std::optional<alarms::WarningInterval> open[3];
    const auto sample = [&](std::int64_t now) {
        const int level = storm.networkLevel();
        for (int l = 1; l <= 2; ++l) {
            if (level >= l && !open[l]) open[l] = alarms::WarningInterval{now, now, l, "site", storm.networkReason()};
            if (level < l && open[l]) {
                open[l]->endUtcMs = now;
                out.push_back(*open[l]);
                open[l].reset();
            }
        }
    };
    constexpr std::int64_t kTickMs = 1000;
    std::int64_t now = flashes.front().utcMs;
    std::size_t next = 0;
    while (next < flashes.size() || now <= flashes.back().utcMs + console::SiteStorm::kTrackSpanMs + kTickMs) {
        // A quiet stretch with nothing left in the storm's spans: on to the
        // next flash.
        if (next > 0 && next < flashes.size() &&
            now > flashes[next - 1].utcMs + console::SiteStorm::kTrackSpanMs + kTickMs)
            now = std::max(now, flashes[next].utcMs);
        for (; next < flashes.size() && flashes[next].utcMs <= now; ++next) {
            const alarms::Flash& f = flashes[next];
            const auto at = positions.find(f.instrument);
            console::FlashReport report{f.instrument, std::nullopt, f.utcMs, f.stepKvPerM};
            if (at != positions.end())
                report.position = console::ToPlane(at->second.latitude, at->second.longitude, centre.latitude,
                                                   centre.longitude);
            storm.report(report);
        }
        storm.tick(now);
        sample(now);
        now += kTickMs;
    }
    for (int l = 1; l <= 2; ++l)
        if (open[l]) {
            open[l]->endUtcMs = now;
            out.push_back(*open[l]);
        }
    return out;
}

// The merged spans of `level` with the reasons of what made them, scoped
// to the site.
std::vector<alarms::WarningInterval> SiteSpans(const std::vector<alarms::WarningInterval>& intervals, int level)
{
    std::vector<alarms::WarningInterval> out;
    for (const alarms::Span& span : alarms::MergeWarnings(intervals, level)) {
        std::vector<std::string> reasons;
        for (const alarms::WarningInterval& w : intervals)
            if (w.level >= level && w.startUtcMs <= span.endUtcMs && w.endUtcMs >= span.startUtcMs &&
                !w.reason.empty() && std::find(reasons.begin(), reasons.end(), w.reason) == reasons.end())
                reasons.push_back(w.reason);
        std::string reason;
        for (const std::string& r : reasons) reason += (reason.empty() ? "" : "+") + r;
        out.push_back({span.startUtcMs, span.endUtcMs, level, "site", reason});
    }
    return out;
}

}  // namespace

struct Evaluation::Current {
    std::unique_ptr<history::ReplaySource> source;
    FanOut bus;
    // Per configuration: its threshold alarms and its warning levels.
    std::vector<std::unique_ptr<alarms::AlarmWarningRule>> rules;
    std::vector<std::unique_ptr<alarms::LevelWarningRule>> levels;
};

Evaluation::Evaluation(Setup setup) : setup_(std::move(setup))
{
    if (setup_.configs.empty()) setup_.configs.push_back(Configuration{"defaults", {}, {}, {}, {}});
    if (setup_.flashes)
        std::sort(setup_.flashes->begin(), setup_.flashes->end(),
                  [](const alarms::ReferenceFlash& a, const alarms::ReferenceFlash& b) { return a.utcMs < b.utcMs; });
    for (const Configuration& c : setup_.configs) {
        ConfigResult r;
        r.name = c.name;
        results_.push_back(std::move(r));
    }
}

Evaluation::~Evaluation() = default;

bool Evaluation::openNext()
{
    while (!current_) {
        if (pending_.empty()) {
            database_.reset();
            if (input_ >= setup_.inputs.size()) return false;
            const std::string& path = setup_.inputs[input_++];
            history::ReplayError error;
            if (IsCsv(path)) {
                auto source = history::OpenCsvReplay(path, &error);
                if (!source) {
                    error_ = error;
                    return false;
                }
                current_ = std::make_unique<Current>();
                current_->source = std::move(source);
            } else {
                database_ = history::DatabaseReplay::open(path, &error);
                if (!database_) {
                    error_ = error;
                    return false;
                }
                pending_ = database_->instruments();
                std::reverse(pending_.begin(), pending_.end());
                site_.reset();
                std::vector<std::string> placed;
                for (const std::string& identity : pending_)
                    if (setup_.positions.count(identity)) placed.push_back(identity);
                if (placed.size() >= 2) {
                    site_ = std::make_unique<SiteBuffer>();
                    site_->input = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
                    site_->stations = std::move(placed);
                    site_->intervals.resize(setup_.configs.size());
                    site_->flashes.resize(setup_.configs.size());
                }
                continue;
            }
        } else {
            current_ = std::make_unique<Current>();
            current_->source = database_->replay(pending_.back());
            pending_.pop_back();
        }
        for (const Configuration& c : setup_.configs) {
            current_->rules.push_back(std::make_unique<alarms::AlarmWarningRule>(c.alarms, current_->source->identity()));
            current_->bus.sinks.push_back(current_->rules.back().get());
            current_->levels.push_back(std::make_unique<alarms::LevelWarningRule>(c.warning, current_->source->identity()));
            current_->levels.back()->keepFlashes(setup_.keepFlashes ||
                                                 (site_ && site_->has(current_->source->identity())));
            current_->bus.sinks.push_back(current_->levels.back().get());
        }
    }
    return true;
}

void Evaluation::finishInstrument()
{
    const history::ReplaySource& source = *current_->source;
    const std::string& identity = source.identity();
    std::vector<alarms::Span> covered;
    for (const auto& [from, to] : source.covered()) covered.push_back({from, to});
    const bool inSite = site_ && site_->has(identity);
    if (inSite) site_->covered.insert(site_->covered.end(), covered.begin(), covered.end());

    // The flashes in this instrument's target area while its readings cover it.
    std::vector<std::int64_t> flashes;
    if (setup_.flashes) {
        const auto where = setup_.positions.find(identity);
        const alarms::GeoPoint at = where != setup_.positions.end() ? where->second : setup_.site;
        const auto& all = *setup_.flashes;
        for (const alarms::Span& span : covered) {
            auto it = std::lower_bound(all.begin(), all.end(), span.startUtcMs,
                                       [](const alarms::ReferenceFlash& f, std::int64_t t) { return f.utcMs < t; });
            for (; it != all.end() && it->utcMs <= span.endUtcMs; ++it)
                if (alarms::DistanceKm(at, it->at) <= setup_.radiusKm) flashes.push_back(it->utcMs);
        }
    }

    for (std::size_t c = 0; c < current_->rules.size(); ++c) {
        // The warning people are told of: the warning's level 2 and the
        // threshold alarms that warn of lightning, merged; the watch apart.
        alarms::AlarmWarningRule& rule = *current_->rules[c];
        alarms::LevelWarningRule& levels = *current_->levels[c];
        const HostTime end = history::ReplayTime(source.lastUtcMs());
        rule.finish(end);
        levels.finish(end);
        std::vector<alarms::WarningInterval> intervals = rule.takeIntervals();
        std::vector<alarms::WarningInterval> levelIntervals = levels.takeIntervals();
        intervals.insert(intervals.end(), levelIntervals.begin(), levelIntervals.end());
        std::stable_sort(intervals.begin(), intervals.end(),
                         [](const alarms::WarningInterval& a, const alarms::WarningInterval& b) {
                             return a.startUtcMs < b.startUtcMs;
                         });
        results_[c].watchTotal.add(alarms::Score(alarms::MergeWarnings(intervals, 1), flashes, covered));
        InstrumentResult r{identity, alarms::Score(alarms::MergeWarnings(intervals), flashes, covered)};
        results_[c].total.add(r.tally);
        results_[c].instruments.push_back(std::move(r));
        results_[c].intervals.insert(results_[c].intervals.end(), intervals.begin(), intervals.end());
        if (setup_.keepFlashes)
            results_[c].flashes.insert(results_[c].flashes.end(), levels.flashes().begin(), levels.flashes().end());
        if (inSite) {
            site_->intervals[c].insert(site_->intervals[c].end(), intervals.begin(), intervals.end());
            site_->flashes[c].insert(site_->flashes[c].end(), levels.flashes().begin(), levels.flashes().end());
        }
    }
    current_.reset();
    if (site_ && pending_.empty()) finishSite();
}

void Evaluation::finishSite()
{
    const std::unique_ptr<SiteBuffer> site = std::move(site_);
    const std::vector<alarms::Span> covered = alarms::MergeSpans(std::move(site->covered));
    // The ground flashes in the target area round the site's centre while
    // any of its stations had readings.
    std::vector<std::int64_t> flashes;
    if (setup_.flashes) {
        for (const alarms::ReferenceFlash& f : *setup_.flashes) {
            const bool within = std::any_of(covered.begin(), covered.end(), [&](const alarms::Span& c) {
                return f.utcMs >= c.startUtcMs && f.utcMs <= c.endUtcMs;
            });
            if (within && alarms::DistanceKm(setup_.site, f.at) <= setup_.radiusKm) flashes.push_back(f.utcMs);
        }
    }
    for (std::size_t c = 0; c < setup_.configs.size(); ++c) {
        // The site's level: the highest of its stations', raised by the
        // flashes the network places.
        std::vector<alarms::WarningInterval> intervals = std::move(site->intervals[c]);
        if (setup_.configs[c].warning.enabled) {
            const std::vector<alarms::WarningInterval> network = NetworkIntervals(
                std::move(site->flashes[c]), setup_.positions, setup_.site, setup_.configs[c].warning.radiusKm);
            intervals.insert(intervals.end(), network.begin(), network.end());
        }
        SiteResult r{site->input, static_cast<int>(site->stations.size()),
                     alarms::Score(alarms::MergeWarnings(intervals), flashes, covered)};
        results_[c].siteTotal.add(r.tally);
        results_[c].siteWatchTotal.add(alarms::Score(alarms::MergeWarnings(intervals, 1), flashes, covered));
        results_[c].sites.push_back(std::move(r));
        for (int level : {1, 2}) {
            const std::vector<alarms::WarningInterval> spans = SiteSpans(intervals, level);
            results_[c].intervals.insert(results_[c].intervals.end(), spans.begin(), spans.end());
        }
    }
}

Evaluation::Status Evaluation::step(int maxReadings)
{
    if (status_ != Status::Running) return status_;
    if (!openNext()) {
        status_ = error_ ? Status::Failed : Status::Done;
        return status_;
    }
    const std::int64_t before = current_->source->readings();
    const bool more = current_->source->step(current_->bus, maxReadings);
    readings_ += current_->source->readings() - before;
    if (const auto error = current_->source->error()) {
        error_ = error;
        current_.reset();
        status_ = Status::Failed;
        return status_;
    }
    if (!more) finishInstrument();
    return status_;
}

Evaluation::Status Evaluation::run()
{
    while (step() == Status::Running) {
    }
    return status_;
}

double Evaluation::progress() const
{
    if (status_ != Status::Running) return 1.0;
    if (setup_.inputs.empty()) return 0.0;
    double within = 0;
    if (input_ > 0) {
        // The open input: its instruments done, and the one under way.
        const double share = current_ ? current_->source->progress() : 0.0;
        if (database_ && !database_->instruments().empty()) {
            const double count = static_cast<double>(database_->instruments().size());
            within = (count - static_cast<double>(pending_.size()) - (current_ ? 1 : 0) + share) / count;
        } else {
            within = share;
        }
        return std::clamp((static_cast<double>(input_ - 1) + within) / static_cast<double>(setup_.inputs.size()), 0.0,
                          1.0);
    }
    return 0.0;
}

// ---- output ----

namespace {

struct Column {
    LocalText title;
};

const Column kColumns[] = {
    {{"Gerät", "Instrument", "Appareil"}},
    {{"Episoden", "Episodes", "Épisodes"}},
    {{"Gewarnt", "Warned", "Avertis"}},
    {{"POD (%)", "POD (%)", "POD (%)"}},
    {{"Warnungen", "Warnings", "Alertes"}},
    {{"FAR (%)", "FAR (%)", "FAR (%)"}},
    {{"Vorlauf Median (min)", "Lead median (min)", "Avance médiane (min)"}},
    {{"Vorlauf P10 (min)", "Lead P10 (min)", "Avance P10 (min)"}},
    {{"Entwarnung Median (min)", "Clear median (min)", "Levée médiane (min)"}},
    {{"Unsichere Entwarnungen", "Unsafe clears", "Levées dangereuses"}},
    {{"Warnung (h/Tag)", "Warning (h/day)", "Alerte (h/jour)"}},
};
const LocalText kConfiguration = {"Einstellungen: %1", "Settings: %1", "Réglages : %1"};
const LocalText kTotal = {"Gesamt", "Total", "Total"};
const LocalText kWatchTotal = {"Vorwarnung (Stufe 1), gesamt", "Watch (level 1), total", "Vigilance (niveau 1), total"};
const LocalText kSite = {"Anlage %1 (%2 Stationen)", "Site %1 (%2 stations)", "Site %1 (%2 stations)"};
const LocalText kSiteTotal = {"Anlage, gesamt", "Site, total", "Site, total"};
const LocalText kSiteWatchTotal = {"Anlage, Vorwarnung (Stufe 1), gesamt", "Site, watch (level 1), total",
                                   "Site, vigilance (niveau 1), total"};
const LocalText kNoReference = {"Keine Referenzblitze angegeben: nichts bewertet.",
                                "No reference lightning given: nothing scored.",
                                "Aucun éclair de référence donné : rien n'est évalué."};
const LocalText kArea = {"Zielgebiet: Radius %1 km; Referenz: %2", "Target area: radius %1 km; reference: %2",
                         "Zone cible : rayon %1 km ; référence : %2"};

std::string Fixed(const std::optional<double>& v, int decimals, double scale = 1)
{
    if (!v) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *v * scale);
    return text;
}

std::vector<std::string> Row(const std::string& name, const alarms::Tally& tally, bool reference)
{
    std::vector<std::string> row{name};
    const std::vector<std::string> cells = FigureCells(tally, reference);
    row.insert(row.end(), cells.begin(), cells.end());
    return row;
}

}  // namespace

std::vector<std::string> FigureTitles(int lang)
{
    std::vector<std::string> titles;
    for (const Column& c : kColumns) titles.push_back(c.title.Or(lang));
    return titles;
}

std::vector<std::string> FigureCells(const alarms::Tally& tally, bool reference)
{
    const alarms::Figures f = alarms::FiguresOf(tally);
    const std::string dash = "-";
    return {reference ? std::to_string(f.episodes) : dash,
            reference ? std::to_string(f.warned) : dash,
            reference ? Fixed(f.pod, 1, 100) : dash,
            std::to_string(f.warnings),
            reference ? Fixed(f.far, 1, 100) : dash,
            reference ? Fixed(f.leadMedianMin, 1) : dash,
            reference ? Fixed(f.leadP10Min, 1) : dash,
            reference ? Fixed(f.clearMedianMin, 1) : dash,
            reference ? std::to_string(f.unsafeClears) : dash,
            Fixed(f.warningHoursPerDay, 2)};
}

namespace {

// Display width in code points (the titles hold accented letters).
std::size_t Width(const std::string& s)
{
    std::size_t n = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

QJsonValue Opt(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

QJsonObject FiguresObject(const alarms::Tally& tally, bool reference)
{
    const alarms::Figures f = alarms::FiguresOf(tally);
    const QJsonValue null(QJsonValue::Null);
    QJsonObject o;
    o["episodes"] = reference ? QJsonValue(f.episodes) : null;
    o["warned"] = reference ? QJsonValue(f.warned) : null;
    o["pod"] = reference ? Opt(f.pod) : null;
    o["warnings"] = f.warnings;
    o["far"] = reference ? Opt(f.far) : null;
    o["leadMedianMin"] = reference ? Opt(f.leadMedianMin) : null;
    o["leadP10Min"] = reference ? Opt(f.leadP10Min) : null;
    o["clearMedianMin"] = reference ? Opt(f.clearMedianMin) : null;
    o["unsafeClears"] = reference ? QJsonValue(f.unsafeClears) : null;
    o["warningHoursPerDay"] = Opt(f.warningHoursPerDay);
    return o;
}

}  // namespace

std::string FiguresTable(const std::vector<ConfigResult>& results, const std::string& referenceName, double radiusKm,
                         int lang)
{
    const bool reference = referenceName != "none";
    std::string out;
    if (!reference) out += std::string(kNoReference.Or(lang)) + "\n";
    for (const ConfigResult& config : results) {
        std::vector<std::vector<std::string>> rows;
        const std::vector<std::string> titles = FigureTitles(lang);
        rows.push_back(titles);
        for (const InstrumentResult& r : config.instruments) rows.push_back(Row(r.identity, r.tally, reference));
        rows.push_back(Row(kTotal.Or(lang), config.total, reference));
        rows.push_back(Row(kWatchTotal.Or(lang), config.watchTotal, reference));
        for (const SiteResult& site : config.sites)
            rows.push_back(Row(Fill(kSite.Or(lang), {site.input, std::to_string(site.stations)}), site.tally, reference));
        if (!config.sites.empty()) {
            rows.push_back(Row(kSiteTotal.Or(lang), config.siteTotal, reference));
            rows.push_back(Row(kSiteWatchTotal.Or(lang), config.siteWatchTotal, reference));
        }
        std::vector<std::size_t> widths(titles.size(), 0);
        for (const auto& row : rows)
            for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
        out += "\n" + Fill(kConfiguration.Or(lang), {config.name}) + "\n";
        for (const auto& row : rows) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const std::string pad(widths[i] - Width(row[i]), ' ');
                // The names flush left, the figures flush right.
                line += i == 0 ? row[i] + pad : "  " + pad + row[i];
            }
            out += line + "\n";
        }
    }
    char radius[32];
    std::snprintf(radius, sizeof radius, "%g", radiusKm);
    return out + "\n" + Fill(kArea.Or(lang), {radius, referenceName}) + "\n";
}

std::string FiguresJson(const std::vector<ConfigResult>& results, const std::string& reference, double radiusKm)
{
    const bool scored = reference != "none";
    QJsonArray configs;
    for (const ConfigResult& config : results) {
        QJsonObject c;
        c["name"] = QString::fromStdString(config.name);
        c["total"] = FiguresObject(config.total, scored);
        c["watch"] = FiguresObject(config.watchTotal, scored);
        QJsonArray instruments;
        for (const InstrumentResult& r : config.instruments) {
            QJsonObject o = FiguresObject(r.tally, scored);
            o["identity"] = QString::fromStdString(r.identity);
            instruments.append(o);
        }
        c["instruments"] = instruments;
        if (!config.sites.empty()) {
            c["siteTotal"] = FiguresObject(config.siteTotal, scored);
            c["siteWatch"] = FiguresObject(config.siteWatchTotal, scored);
            QJsonArray sites;
            for (const SiteResult& r : config.sites) {
                QJsonObject o = FiguresObject(r.tally, scored);
                o["scope"] = "site";
                o["input"] = QString::fromStdString(r.input);
                o["stations"] = r.stations;
                sites.append(o);
            }
            c["sites"] = sites;
        }
        configs.append(c);
    }
    QJsonObject root;
    root["reference"] = QString::fromStdString(reference);
    root["radiusKm"] = radiusKm;
    root["configs"] = configs;
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

std::string IntervalsJsonLines(const std::vector<alarms::WarningInterval>& intervals)
{
    std::string out;
    for (const alarms::WarningInterval& w : intervals) {
        QJsonObject o;
        o["start"] = QString::fromStdString(IsoUtc(w.startUtcMs));
        o["end"] = QString::fromStdString(IsoUtc(w.endUtcMs));
        o["level"] = w.level;
        o["scope"] = QString::fromStdString(w.scope);
        o["reason"] = QString::fromStdString(w.reason);
        out += QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    return out;
}

std::string FlashesCsv(const std::vector<alarms::Flash>& flashes)
{
    std::string out = "time_utc,identity,step_kv_per_m,distance\r\n";
    for (const alarms::Flash& f : flashes) {
        char step[32];
        std::snprintf(step, sizeof step, "%.2f", f.stepKvPerM);
        // An identity is the instrument's own text: quoted as the exports quote it.
        out += IsoUtc(f.utcMs) + "," + history::CsvText(f.instrument) + "," + step + "," +
               alarms::DistanceKey(f.distance) + "\r\n";
    }
    return out;
}

// ---- the command line ----

namespace {

const LocalText kUnknown = {"unbekannte Option %1", "unknown option %1", "option inconnue %1"};
const LocalText kMissing = {"%1 braucht einen Wert", "%1 needs a value", "%1 demande une valeur"};
const LocalText kBadPoint = {"%1 %2: Breite,Länge in Grad erwartet (z. B. 48.1,11.5)",
                             "%1 %2: expected latitude,longitude in degrees (e.g. 48.1,11.5)",
                             "%1 %2 : latitude,longitude en degrés attendues (p. ex. 48.1,11.5)"};
const LocalText kBadRadius = {"--radius %1: Zahl von 0.1 bis 100 (km) erwartet",
                              "--radius %1: expected a number from 0.1 to 100 (km)",
                              "--radius %1 : nombre de 0.1 à 100 (km) attendu"};
const LocalText kBadPosition = {"--position %1: KENNUNG=BREITE,LÄNGE erwartet", "--position %1: expected IDENTITY=LAT,LON",
                                "--position %1 : IDENTITÉ=LAT,LON attendu"};
const LocalText kTwice = {"%1 mehr als einmal angegeben", "%1 given more than once", "%1 donnée plus d'une fois"};
const LocalText kTooMany = {"zu viele Werte für %1", "too many values for %1", "trop de valeurs pour %1"};
const LocalText kNoInput = {"keine Eingabe: eine Verlaufsdatenbank oder CSV-Dateien angeben",
                            "no input: give a history database or CSV files",
                            "aucune entrée : donner une base d'historique ou des fichiers CSV"};
const LocalText kTooLong = {"Argument zu lang", "argument too long", "argument trop long"};
const LocalText kUsage = {
    "Aufruf: quorel-evaluate [--config DATEI]... [--site BREITE,LÄNGE] [--radius KM]\n"
    "         [--position KENNUNG=BREITE,LÄNGE]... [--lightning BLITZE.csv] [--alarms-out DATEI.jsonl]\n"
    "         [--flashes-out DATEI.csv] [--json] EINGABE...\n"
    "       quorel-evaluate --help | --version\n"
    "Spielt aufgezeichnete Messwerte (Verlaufsdatenbank oder CSV-Export) durch die Alarme\n"
    "und bewertet die Warnungen gegen Referenzblitze (POD, FAR, Vorlaufzeit).\n",
    "Usage: quorel-evaluate [--config FILE]... [--site LAT,LON] [--radius KM]\n"
    "         [--position IDENTITY=LAT,LON]... [--lightning FLASHES.csv] [--alarms-out FILE.jsonl]\n"
    "         [--flashes-out FILE.csv] [--json] INPUT...\n"
    "       quorel-evaluate --help | --version\n"
    "Replays recorded readings (history database or CSV export) through the alarms\n"
    "and scores the warnings against reference lightning (POD, FAR, lead time).\n",
    "Usage : quorel-evaluate [--config FICHIER]... [--site LAT,LON] [--radius KM]\n"
    "         [--position IDENTITÉ=LAT,LON]... [--lightning ÉCLAIRS.csv] [--alarms-out FICHIER.jsonl]\n"
    "         [--flashes-out FICHIER.csv] [--json] ENTRÉE...\n"
    "       quorel-evaluate --help | --version\n"
    "Rejoue les mesures enregistrées (base d'historique ou export CSV) à travers les alarmes\n"
    "et évalue les alertes par rapport aux éclairs de référence (POD, FAR, avance).\n"};

constexpr std::size_t MAX_ARGUMENT = 4096;

}  // namespace

std::string UsageText(int lang) { return kUsage.Or(lang); }

std::string EvaluateVersionText() { return std::string("quorel-evaluate ") + QUOREL_VERSION; }

std::optional<Options> ParseOptions(const std::vector<std::string>& args, int lang, std::string* error)
{
    Options o;
    bool siteSeen = false, radiusSeen = false;
    const auto fail = [&](const LocalText& text, std::initializer_list<std::string_view> values) {
        *error = Fill(text.Or(lang), values);
        return std::nullopt;
    };
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > MAX_ARGUMENT) return fail(kTooLong, {});
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (o.inputs.size() >= MAX_INPUTS) return fail(kTooMany, {"INPUT"});
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        static const char* const kValued[] = {"--config", "--site", "--radius", "--position", "--lightning",
                                              "--alarms-out", "--flashes-out"};
        if (std::find_if(std::begin(kValued), std::end(kValued), [&](const char* n) { return name == n; }) ==
            std::end(kValued))
            return fail(kUnknown, {Shown(name)});
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
            if (value.size() > MAX_ARGUMENT) return fail(kTooLong, {});
        } else {
            return fail(kMissing, {name});
        }
        if (name == "--config") {
            if (o.configs.size() >= MAX_CONFIGS) return fail(kTooMany, {name});
            o.configs.push_back(value);
        } else if (name == "--site") {
            if (siteSeen) return fail(kTwice, {name});
            siteSeen = true;
            o.site = ParsePoint(value);
            if (!o.site) return fail(kBadPoint, {name, Shown(value)});
        } else if (name == "--radius") {
            if (radiusSeen) return fail(kTwice, {name});
            radiusSeen = true;
            const auto r = ParseNumber(value);
            if (!r || *r < MIN_RADIUS_KM || *r > MAX_RADIUS_KM) return fail(kBadRadius, {Shown(value)});
            o.radiusKm = *r;
        } else if (name == "--position") {
            const std::size_t at = value.rfind('=');
            if (at == std::string::npos || at == 0) return fail(kBadPosition, {Shown(value)});
            const auto point = ParsePoint(std::string_view(value).substr(at + 1));
            if (!point) return fail(kBadPosition, {Shown(value)});
            if (o.positions.size() >= MAX_POSITIONS) return fail(kTooMany, {name});
            o.positions[value.substr(0, at)] = *point;
        } else if (name == "--lightning") {
            if (o.lightning) return fail(kTwice, {name});
            o.lightning = value;
        } else if (name == "--alarms-out") {
            if (o.alarmsOut) return fail(kTwice, {name});
            o.alarmsOut = value;
        } else if (name == "--flashes-out") {
            if (o.flashesOut) return fail(kTwice, {name});
            o.flashesOut = value;
        }
    }
    if (o.inputs.empty() && !o.help && !o.version) return fail(kNoInput, {});
    return o;
}

}  // namespace quorel::evaluation
