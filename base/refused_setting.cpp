#include "base/refused_setting.h"

#include <cstdio>

#include "base/text.h"

namespace {

const LocalText refusedLine{{"[%1] %2 = \"%3\": Wert abgelehnt%4, Vorgabe %5 verwendet.",
                             "[%1] %2 = \"%3\": value refused%4, default %5 used.",
                             "[%1] %2 = « %3 » : valeur refusée%4, valeur par défaut %5 utilisée."}};

const LocalText unknownKeyLine{{"[%1] %2: unbekannter Schlüssel, übergangen%3.", "[%1] %2: unknown key, ignored%3.",
                                "[%1] %2 : clé inconnue, ignorée%3."}};
const LocalText unknownGroupLine{{"[%1]: unbekannte Gruppe, übergangen%2.", "[%1]: unknown group, ignored%2.",
                                  "[%1] : groupe inconnu, ignoré%2."}};
const LocalText meantText{{" (gemeint: %1?)", " (did you mean %1?)", " (vouliez-vous dire %1 ?)"}};

std::string Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

}  // namespace

std::string RefusedText(const RefusedSetting& refused, int lang)
{
    if (refused.unknown) {
        const std::string meant = refused.resembles.empty() ? std::string() : Fill(meantText.Or(lang), {refused.resembles});
        if (refused.key.empty()) return Fill(unknownGroupLine.Or(lang), {Printable(refused.group), meant});
        return Fill(unknownKeyLine.Or(lang), {Printable(refused.group), Printable(refused.key), meant});
    }
    const std::string why = refused.reason ? refused.reason(lang) : std::string();
    const std::string reason = why.empty() ? std::string() : " (" + why + ")";
    return Fill(refusedLine.Or(lang),
                {refused.group, Printable(refused.key), Printable(refused.value), reason, refused.defaultUsed});
}

std::vector<std::string> RefusedTexts(const std::vector<RefusedSetting>& refused, int lang)
{
    std::vector<std::string> lines;
    lines.reserve(refused.size());
    for (const RefusedSetting& one : refused) lines.push_back(RefusedText(one, lang));
    return lines;
}

void ReportRefused(const std::vector<RefusedSetting>& refused, int lang, const char* program)
{
    for (const RefusedSetting& one : refused)
        std::fprintf(stderr, "%s: %s\n", program, RefusedText(one, lang).c_str());
    if (!refused.empty()) std::fflush(stderr);
}
