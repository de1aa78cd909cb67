// quorel-evaluate: replays recorded readings through the alarm engine and
// scores the warnings against reference lightning (docs/evaluation.md,
// "Evaluating the warning"). Exit 0 done, 2 refused input or option, 1 the output could not
// be written.
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "evaluation/options.h"
#include "evaluation/report.h"
#include "base/refused_setting.h"
#include "base/text.h"

using namespace quorel;

namespace {

const LocalText kDefaultSite = {
    "kein --site und keine [Station] latitude/longitude: Zielgebiet um 48.1000,11.5000 (Simulator-Bibliothek)",
    "no --site and no [Station] latitude/longitude: target area round 48.1000,11.5000 (the simulator library's)",
    "ni --site ni [Station] latitude/longitude : zone cible autour de 48.1000,11.5000 (bibliothèque du simulateur)"};
const LocalText kIntoInput = {"%1 ist eine Eingabe: sie wird nie überschrieben", "%1 is an input: it is never written",
                              "%1 est une entrée : elle n'est jamais écrite"};
const LocalText kWriteFailed = {"%1 kann nicht geschrieben werden", "cannot write %1", "impossible d'écrire %1"};
const LocalText kHelpHint = {"(quorel-evaluate --help zeigt den Aufruf)", "(quorel-evaluate --help shows the usage)",
                             "(quorel-evaluate --help montre l'usage)"};

int Refuse(const std::string& text, int lang, bool hint = false)
{
    std::fprintf(stderr, "quorel-evaluate: %s\n", text.c_str());
    if (hint) std::fprintf(stderr, "%s\n", kHelpHint.Or(lang));
    return 2;
}

bool SameFile(const std::string& a, const std::string& b)
{
    const QFileInfo x(QString::fromStdString(a)), y(QString::fromStdString(b));
    return x.exists() && y.exists() ? x.canonicalFilePath() == y.canonicalFilePath()
                                    : x.absoluteFilePath() == y.absoluteFilePath();
}

// Written whole or not at all.
bool WriteFile(const std::string& path, const std::string& content, int lang)
{
    QSaveFile file(QString::fromStdString(path));
    if (file.open(QIODevice::WriteOnly) &&
        file.write(content.data(), static_cast<qint64>(content.size())) == static_cast<qint64>(content.size()) &&
        file.commit())
        return true;
    std::fprintf(stderr, "quorel-evaluate: %s\n", Fill(kWriteFailed.Or(lang), {path}).c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const int lang = LanguageFromEnvironment();
    std::string error;
    const auto options = evaluation::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), lang, &error);
    if (!options) return Refuse(error, lang, true);
    if (options->help) {
        std::fputs(evaluation::UsageText(lang).c_str(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("%s\n", evaluation::EvaluateVersionText().c_str());
        return 0;
    }

    evaluation::Setup setup;
    setup.inputs = options->inputs;
    setup.radiusKm = options->radiusKm;
    setup.positions = options->positions;
    for (const std::string& path : options->configs) {
        auto config = evaluation::LoadConfiguration(path, lang, &error);
        if (!config) return Refuse(error, lang);
        setup.configs.push_back(std::move(*config));
    }
    if (setup.configs.empty()) setup.configs.push_back(evaluation::DesktopConfiguration(lang));
    for (const evaluation::Configuration& c : setup.configs)
        for (const std::string& line : RefusedTexts(c.refused, lang))
            std::fprintf(stderr, "quorel-evaluate: %s: %s\n", c.name.c_str(), line.c_str());

    if (options->site) {
        setup.site = *options->site;
    } else {
        bool found = false;
        for (const evaluation::Configuration& c : setup.configs) {
            if (c.station && !found) {
                setup.site = *c.station;
                found = true;
            }
        }
        if (!found) std::fprintf(stderr, "quorel-evaluate: %s\n", kDefaultSite.Or(lang));
    }

    std::string reference = "none";
    if (options->lightning) {
        setup.flashes = evaluation::LoadFlashes(*options->lightning, lang, &error);
        if (!setup.flashes) return Refuse(error, lang);
        reference = *options->lightning;
        setup.lightningName = reference;
    }
    if (options->network) {
        setup.network = evaluation::LoadNetwork(*options->network, std::llround(options->networkLatencyS * 1000), lang,
                                                &error);
        if (!setup.network) return Refuse(error, lang);
    }
    std::vector<std::string> inputs = options->inputs;
    inputs.insert(inputs.end(), options->configs.begin(), options->configs.end());
    if (options->lightning) inputs.push_back(*options->lightning);
    if (options->network) inputs.push_back(*options->network);
    for (const auto& out : {options->alarmsOut, options->flashesOut}) {
        if (!out) continue;
        for (const std::string& input : inputs)
            if (SameFile(input, *out)) return Refuse(Fill(kIntoInput.Or(lang), {input}), lang);
    }
    setup.keepFlashes = options->flashesOut.has_value();

    evaluation::Evaluation evaluation(std::move(setup));
    if (evaluation.run() == evaluation::Evaluation::Status::Failed) return Refuse(evaluation.error()->text(lang), lang);

    const auto& results = evaluation.results();
    if (options->alarmsOut) {
        std::string lines;
        for (const evaluation::ConfigResult& r : results) {
            std::string block = evaluation::IntervalsJsonLines(r.intervals);
            if (results.size() > 1) {
                // Several settings compared: each line says whose it is.
                std::string tagged;
                std::size_t from = 0;
                for (std::size_t nl; (nl = block.find('\n', from)) != std::string::npos; from = nl + 1) {
                    std::string line = block.substr(from, nl - from);
                    line.pop_back();  // the closing brace
                    std::string name;
                    for (const char c : r.name) {
                        if (c == '"' || c == '\\') name += '\\';
                        name += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
                    }
                    tagged += line + ",\"config\":\"" + name + "\"}\n";
                }
                block = tagged;
            }
            lines += block;
        }
        if (!WriteFile(*options->alarmsOut, lines, lang)) return 1;
    }
    // The flashes of the first settings' detector (its step threshold is
    // one of the settings).
    if (options->flashesOut && !WriteFile(*options->flashesOut, evaluation::FlashesCsv(results.front().flashes), lang))
        return 1;
    const std::string out = options->json ? evaluation::FiguresJson(results, reference, options->radiusKm)
                                          : evaluation::FiguresTable(results, reference, options->radiusKm, lang);
    std::fputs(out.c_str(), stdout);
    return 0;
}
