#include "evaluation/report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "base/utc_time.h"
#include "history/csv_export.h"

namespace quorel::evaluation {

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

}  // namespace quorel::evaluation
