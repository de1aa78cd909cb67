#include "base/checked_settings.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "base/text.h"

namespace {

const LocalText wholeNumber{{"ganze Zahl von %1 bis %2", "a whole number from %1 to %2",
                             "nombre entier de %1 à %2"}};

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

CheckedSettings::CheckedSettings(QSettings& settings, const char* group, std::vector<RefusedSetting>& refused,
                                 int lang)
    : settings_(settings), group_(group), refused_(refused), lang_(lang)
{
    settings_.beginGroup(QString::fromUtf8(group));
}

CheckedSettings::~CheckedSettings() { settings_.endGroup(); }

std::optional<std::string> CheckedSettings::Text(const char* key, std::size_t maxLength) const
{
    const QString name = QString::fromUtf8(key);
    if (!settings_.contains(name)) return std::nullopt;
    const QVariant value = settings_.value(name);
    const QString text =
        value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
    return text.left(static_cast<qsizetype>(maxLength) + 1).toStdString();
}

int CheckedSettings::Int(const char* key, int low, int high, int fallback)
{
    const std::optional<std::string> text = Text(key);
    if (!text) return fallback;
    bool ok = false;
    const int number = QString::fromStdString(Trimmed(*text)).toInt(&ok, 10);
    if (ok && number >= low && number <= high) return number;
    Refuse(key, *text, std::to_string(fallback), [low, high](int lang) {
        return Fill(wholeNumber.Or(lang), {std::to_string(low), std::to_string(high)});
    });
    return fallback;
}

void CheckedSettings::Refuse(const char* key, const std::string& value, const std::string& defaultUsed,
                             std::function<std::string(int lang)> reason)
{
    std::string shown = value;
    if (shown.size() > kMaxShown) {
        std::size_t cut = kMaxShown;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        shown = shown.substr(0, cut) + "…";
    }
    refused_.push_back({group_, key, shown, defaultUsed, std::move(reason), false, {}});
}

std::vector<RefusedSetting> UnknownSettings(QSettings& settings, const KnownSettings& known)
{
    std::vector<std::string> keys;
    for (const QString& key : settings.allKeys()) {
        // QSettings takes a comment line starting with '#' that holds an '='
        // for a key; it is a comment, as for the station's own parser.
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        if (key.startsWith(QLatin1Char('#')) || key.mid(slash + 1).startsWith(QLatin1Char('#'))) continue;
        keys.push_back(key.toStdString());
    }
    return known.unknown(keys);
}
