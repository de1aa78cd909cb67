#include "app/common/command_line.h"

#include <cstdlib>
#include <string_view>

#include "app/common/station_config.h"
#include "base/strings.h"
#include "base/text.h"

#ifndef QUOREL_VERSION
#define QUOREL_VERSION "unknown"
#endif

namespace quorel {
namespace {

ConfigError Error(ConfigProblem problem, std::string message)
{
    return ConfigError{problem, std::move(message)};
}

const LocalText kTwice = {{"Option %1 ist doppelt angegeben.", "Option %1 is given twice.",
                           "L'option %1 est donnée deux fois."}};
const LocalText kUnknown = {{"Unbekannte Option %1 (siehe %2 --help).", "Unknown option %1 (see %2 --help).",
                             "Option inconnue %1 (voir %2 --help)."}};
const LocalText kUnexpected = {{"Unerwartetes Argument „%1“ (siehe %2 --help).",
                                "Unexpected argument \"%1\" (see %2 --help).",
                                "Argument inattendu « %1 » (voir %2 --help)."}};
const LocalText kNeedsStation = {{"Option %1 gilt nur zusammen mit --station.",
                                  "Option %1 applies only together with --station.",
                                  "L'option %1 ne s'applique qu'avec --station."}};
const LocalText kNeedsValue = {{"Option %1 braucht einen Wert.", "Option %1 needs a value.",
                                "L'option %1 demande une valeur."}};
const LocalText kNoWindowSystem = {
    {"quorel: keine Anzeige zum Öffnen des Fensters: DISPLAY setzen, oder den Stationsdienst mit --station starten.",
     "quorel: no display to open the window on: set DISPLAY, or run the station service with --station.",
     "quorel : aucun affichage pour ouvrir la fenêtre : définir DISPLAY, ou lancer le service de station avec "
     "--station."}};

struct ValueOption {
    const char* name;
    std::optional<std::string> StationOptions::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--config", &StationOptions::configPath}, {"--port", &StationOptions::port},
    {"--broker", &StationOptions::broker},     {"--prefix", &StationOptions::prefix},
    {"--name", &StationOptions::name},
};

// Qt's own options (QGuiApplication, QApplication, the xcb platform), with
// one dash or two; those that take a value take the next argument or =VALUE.
constexpr const char* kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title", "fontengine",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// The option's name without its dashes, when it is one of Qt's.
std::optional<std::string_view> QtOptionName(std::string_view arg, bool* takesValue)
{
    if (!arg.starts_with("-"))
        return std::nullopt;
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    name = name.substr(0, name.find('='));
    for (const char* option : kQtValueOptions)
        if (name == option) {
            *takesValue = true;
            return name;
        }
    for (const char* option : kQtFlags)
        if (name == option) {
            *takesValue = false;
            return name;
        }
    if (name == "qmljsdebugger" && arg.find('=') != std::string_view::npos) {
        *takesValue = false;  // only as -qmljsdebugger=...
        return name;
    }
    return std::nullopt;
}

}  // namespace

Outcome<StationOptions> ParseCommandLine(int argc, const char* const* argv, int lang, const char* program)
{
    StationOptions options;
    bool station = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            options.mode = RunMode::Help;
            return options;
        }
        if (arg == "--version") {
            options.mode = RunMode::Version;
            return options;
        }
        station = station || arg == "--station";
    }
    options.mode = station ? RunMode::Station : RunMode::Desktop;

    bool stationSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--station") {
            if (stationSeen)
                return Error(ConfigProblem::RepeatedOption, Fill(kTwice.Or(lang), {"--station"}));
            stationSeen = true;
            continue;
        }
        if (arg == "--notify-test" || arg == "--check") {
            if (!station) return Error(ConfigProblem::NeedsStation, Fill(kNeedsStation.Or(lang), {arg}));
            bool& flag = arg == "--check" ? options.check : options.notifyTest;
            if (flag) return Error(ConfigProblem::RepeatedOption, Fill(kTwice.Or(lang), {arg}));
            flag = true;
            continue;
        }
        const std::string_view name = arg.substr(0, arg.find('='));
        const ValueOption* option = nullptr;
        for (const auto& candidate : kValueOptions)
            if (name == candidate.name)
                option = &candidate;
        if (option == nullptr) {
            bool takesValue = false;
            const auto qt = station ? std::nullopt : QtOptionName(arg, &takesValue);
            if (qt) {
                std::optional<std::string_view> value;
                if (arg.find('=') != std::string_view::npos)
                    value = arg.substr(arg.find('=') + 1);
                else if (takesValue && i + 1 < argc && argv[i + 1] != nullptr)
                    value = argv[++i];
                else if (takesValue)
                    return Error(ConfigProblem::MissingValue, Fill(kNeedsValue.Or(lang), {Shown(arg)}));
                if (*qt == "platform" && value)
                    options.platform = std::string(*value);
                continue;
            }
            if (arg.starts_with("-"))
                return Error(ConfigProblem::UnknownOption, Fill(kUnknown.Or(lang), {Shown(name), program}));
            return Error(ConfigProblem::UnexpectedArgument, Fill(kUnexpected.Or(lang), {Shown(arg), program}));
        }
        if (!station)
            return Error(ConfigProblem::NeedsStation, Fill(kNeedsStation.Or(lang), {option->name}));
        std::string_view value;
        if (name.size() < arg.size()) {
            value = arg.substr(name.size() + 1);
        } else {
            if (i + 1 >= argc || argv[i + 1] == nullptr || std::string_view(argv[i + 1]).starts_with("--"))
                return Error(ConfigProblem::MissingValue, Fill(kNeedsValue.Or(lang), {option->name}));
            value = argv[++i];
        }
        if (value.empty())
            return Error(ConfigProblem::MissingValue, Fill(kNeedsValue.Or(lang), {option->name}));
        if (auto error = publish::CheckValueText(option->name, value, lang))
            return *error;
        auto& field = options.*(option->field);
        if (field)
            return Error(ConfigProblem::RepeatedOption, Fill(kTwice.Or(lang), {option->name}));
        field = std::string(value);
    }
    return options;
}

std::string HelpText(int lang)
{
    static const LocalText kHelp = {{
        "Aufruf: quorel [--station [OPTIONEN]]\n"
        "\n"
        "Ohne Optionen startet das Programm mit seinem Fenster.\n"
        "\n"
        "  --station         als Stationsdienst ohne Fenster laufen: das Messgerät lesen\n"
        "                    und die Messwerte per MQTT veröffentlichen\n"
        "  --config DATEI    Konfigurationsdatei (Vorgabe %1)\n"
        "  --port PFAD       serieller Anschluss des Messgeräts (Vorgabe: die erste FTDI-Brücke)\n"
        "  --broker URL      MQTT-Broker, mqtt://HOST[:PORT] oder mqtts://HOST[:PORT];\n"
        "                    schaltet das Veröffentlichen ein\n"
        "  --prefix THEMA    Themenpräfix (Vorgabe quorel)\n"
        "  --name STATION    Name der Station, auch ihre Themenebene\n"
        "  --notify-test     eine Testnachricht über jede Benachrichtigung ([Notify])\n"
        "                    senden, das Ergebnis zeigen und enden (0: alle zugestellt,\n"
        "                    1: eine nicht)\n"
        "  --check           die Konfiguration lesen, jeden abgelehnten oder unbekannten\n"
        "                    Schlüssel nennen, sagen, was die Station täte, und enden\n"
        "                    (0: alles in Ordnung, 2: nicht)\n"
        "  --help            diesen Text zeigen\n"
        "  --version         die Version zeigen\n"
        "\n"
        "Das Fenster nimmt auch die Optionen von Qt an, etwa -platform NAME.\n"
        "Optionen gehen den Werten der Datei vor. Bei einem Fehler endet das Programm\n"
        "mit Status 2 und einer Meldung auf stderr.\n",
        "Usage: quorel [--station [OPTIONS]]\n"
        "\n"
        "Without options the program starts with its window.\n"
        "\n"
        "  --station         run as the station service without a window: read the\n"
        "                    instrument and publish its readings over MQTT\n"
        "  --config FILE     configuration file (default %1)\n"
        "  --port PATH       the instrument's serial port (default: the first FTDI bridge)\n"
        "  --broker URL      MQTT broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT];\n"
        "                    enables publishing\n"
        "  --prefix TOPIC    topic prefix (default quorel)\n"
        "  --name STATION    the station's name, also its topic level\n"
        "  --notify-test     send a test message through every notification channel\n"
        "                    ([Notify]), print each result and end (0: all delivered,\n"
        "                    1: one was not)\n"
        "  --check           read the configuration, name every refused or unknown key,\n"
        "                    say what the station would do and end (0: all is well,\n"
        "                    2: not)\n"
        "  --help            show this text\n"
        "  --version         show the version\n"
        "\n"
        "The window also takes Qt's own options, such as -platform NAME.\n"
        "Options take precedence over the file. On an error the program ends with\n"
        "status 2 and a message on stderr.\n",
        "Utilisation : quorel [--station [OPTIONS]]\n"
        "\n"
        "Sans option, le programme démarre avec sa fenêtre.\n"
        "\n"
        "  --station         fonctionner en service de station sans fenêtre : lire\n"
        "                    l'instrument et publier ses mesures par MQTT\n"
        "  --config FICHIER  fichier de configuration (par défaut %1)\n"
        "  --port CHEMIN     port série de l'instrument (par défaut : le premier pont FTDI)\n"
        "  --broker URL      broker MQTT, mqtt://HÔTE[:PORT] ou mqtts://HÔTE[:PORT] ;\n"
        "                    active la publication\n"
        "  --prefix SUJET    préfixe des sujets (par défaut quorel)\n"
        "  --name STATION    nom de la station, aussi son niveau de sujet\n"
        "  --notify-test     envoyer un message de test par chaque notification\n"
        "                    ([Notify]), afficher le résultat et terminer (0 : tous\n"
        "                    remis, 1 : un ne l'a pas été)\n"
        "  --check           lire la configuration, nommer chaque clé refusée ou\n"
        "                    inconnue, dire ce que ferait la station et terminer\n"
        "                    (0 : tout est en ordre, 2 : non)\n"
        "  --help            afficher ce texte\n"
        "  --version         afficher la version\n"
        "\n"
        "La fenêtre accepte aussi les options de Qt, par exemple -platform NOM.\n"
        "Les options l'emportent sur le fichier. En cas d'erreur, le programme se\n"
        "termine avec le code 2 et un message sur stderr.\n",
    }};
    return Fill(kHelp.Or(lang), {DefaultStationConfig()});
}

std::string StationHelpText(int lang)
{
    static const LocalText kHead = {
        {"Aufruf: quorel-station [OPTIONEN]\n\nDer Stationsdienst ohne Fenster: liest das Messgerät und "
         "veröffentlicht seine\nMesswerte per MQTT.\n",
         "Usage: quorel-station [OPTIONS]\n\nThe station service without a window: reads the instrument and "
         "publishes its\nreadings over MQTT.\n",
         "Utilisation : quorel-station [OPTIONS]\n\nLe service de station sans fenêtre : lit l'instrument et "
         "publie ses\nmesures par MQTT.\n"}};
    // The desktop's text without what only the window has: its usage and
    // opening lines, --station and Qt's options.
    const std::string full = HelpText(lang);
    std::string out = std::string(kHead.Or(lang)) + "\n";
    std::size_t at = full.find("\n\n", full.find("\n\n") + 2);  // the options, after the opening paragraph
    if (at != std::string::npos) at += 2;
    bool skipping = false;
    for (std::size_t end; at != std::string::npos && at < full.size(); at = end + 1) {
        end = full.find('\n', at);
        if (end == std::string::npos) end = full.size();
        const std::string line = full.substr(at, end - at);
        if (line.rfind("  --station", 0) == 0) {
            skipping = true;
            continue;
        }
        if (skipping && line.rfind("                    ", 0) == 0) continue;  // its continuation
        skipping = false;
        if (line.find("-platform") != std::string::npos) continue;
        out += line + "\n";
    }
    return out;
}

std::string VersionText()
{
    return std::string("quorel ") + QUOREL_VERSION;
}

bool HasWindowSystem(const StationOptions& options)
{
    if (options.platform)
        return true;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

std::string NoWindowSystemText(int lang)
{
    return kNoWindowSystem.Or(lang);
}

}  // namespace quorel
