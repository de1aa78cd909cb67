#include "evaluation/options.h"

#include <algorithm>

#include "base/strings.h"
#include "base/text.h"

namespace quorel::evaluation {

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
const LocalText kNoInput = {"keine Eingabe: eine Verlaufsdatenbank, CSV-Dateien oder --network angeben",
                            "no input: give a history database, CSV files or --network",
                            "aucune entrée : donner une base d'historique, des fichiers CSV ou --network"};
const LocalText kBadLatency = {"--network-latency %1: Zahl von 0 bis 3600 (s) erwartet",
                               "--network-latency %1: expected a number from 0 to 3600 (s)",
                               "--network-latency %1 : nombre de 0 à 3600 (s) attendu"};
const LocalText kTooLong = {"Argument zu lang", "argument too long", "argument trop long"};
const LocalText kUsage = {
    "Aufruf: quorel-evaluate [--config DATEI]... [--site BREITE,LÄNGE] [--radius KM]\n"
    "         [--position KENNUNG=BREITE,LÄNGE]... [--lightning BLITZE.csv] [--alarms-out DATEI.jsonl]\n"
    "         [--flashes-out DATEI.csv] [--network NETZ.csv [--network-latency S]] [--json] EINGABE...\n"
    "       quorel-evaluate --help | --version\n"
    "Spielt aufgezeichnete Messwerte (Verlaufsdatenbank oder CSV-Export) durch die Alarme\n"
    "und bewertet die Warnungen gegen Referenzblitze (POD, FAR, Vorlaufzeit). Mit --network\n"
    "laufen die Blitze eines Blitzmessnetzes mit durch dieselbe Warnung (jeder zu seiner\n"
    "received_utc); ohne EINGABE wird das Netz allein bewertet.\n",
    "Usage: quorel-evaluate [--config FILE]... [--site LAT,LON] [--radius KM]\n"
    "         [--position IDENTITY=LAT,LON]... [--lightning FLASHES.csv] [--alarms-out FILE.jsonl]\n"
    "         [--flashes-out FILE.csv] [--network NETWORK.csv [--network-latency S]] [--json] INPUT...\n"
    "       quorel-evaluate --help | --version\n"
    "Replays recorded readings (history database or CSV export) through the alarms\n"
    "and scores the warnings against reference lightning (POD, FAR, lead time). With --network\n"
    "a lightning-location network's flashes go through the same warning (each at its\n"
    "received_utc); without INPUT the network is scored alone.\n",
    "Usage : quorel-evaluate [--config FICHIER]... [--site LAT,LON] [--radius KM]\n"
    "         [--position IDENTITÉ=LAT,LON]... [--lightning ÉCLAIRS.csv] [--alarms-out FICHIER.jsonl]\n"
    "         [--flashes-out FICHIER.csv] [--network RÉSEAU.csv [--network-latency S]] [--json] ENTRÉE...\n"
    "       quorel-evaluate --help | --version\n"
    "Rejoue les mesures enregistrées (base d'historique ou export CSV) à travers les alarmes\n"
    "et évalue les alertes par rapport aux éclairs de référence (POD, FAR, avance). Avec\n"
    "--network, les éclairs d'un réseau de localisation passent par la même alerte (chacun à\n"
    "son received_utc) ; sans ENTRÉE, le réseau est évalué seul.\n"};

constexpr std::size_t MAX_ARGUMENT = 4096;

}  // namespace

std::string UsageText(int lang) { return kUsage.Or(lang); }

std::string EvaluateVersionText() { return std::string("quorel-evaluate ") + QUOREL_VERSION; }

std::optional<Options> ParseOptions(const std::vector<std::string>& args, int lang, std::string* error)
{
    Options o;
    bool siteSeen = false, radiusSeen = false, latencySeen = false;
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
                                              "--alarms-out", "--flashes-out", "--network", "--network-latency"};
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
        } else if (name == "--network") {
            if (o.network) return fail(kTwice, {name});
            o.network = value;
        } else if (name == "--network-latency") {
            if (latencySeen) return fail(kTwice, {name});
            latencySeen = true;
            const auto s = ParseNumber(value);
            if (!s || *s < 0 || *s > MAX_NETWORK_LATENCY_S) return fail(kBadLatency, {Shown(value)});
            o.networkLatencyS = *s;
        } else if (name == "--alarms-out") {
            if (o.alarmsOut) return fail(kTwice, {name});
            o.alarmsOut = value;
        } else if (name == "--flashes-out") {
            if (o.flashesOut) return fail(kTwice, {name});
            o.flashesOut = value;
        }
    }
    if (o.inputs.empty() && !o.network && !o.help && !o.version) return fail(kNoInput, {});
    return o;
}

}  // namespace quorel::evaluation
