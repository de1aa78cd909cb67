#include "app/common/lightning_config.h"

#include <QSettings>

#include "base/strings.h"
#include "base/text.h"
#include "lightning/settings.h"
#include "lightning/sources.h"
#include "lightning/texts.h"
#include "publish/config.h"

namespace quorel {
namespace {

std::string InFolder(const std::string& folder, const std::string& path)
{
    if (path.empty() || path.front() == '/' || folder.empty()) return path;
    return folder + "/" + path;
}

std::optional<double> Degrees(QSettings& settings, const char* key, double bound)
{
    bool ok = false;
    const double value = settings.value(QString::fromUtf8(key)).toString().trimmed().toDouble(&ok);
    if (!ok || !(value >= -bound && value <= bound)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::array<double, 2>> SettingsPosition(QSettings& settings)
{
    const auto lat = Degrees(settings, "Station/latitude", 90);
    const auto lon = Degrees(settings, "Station/longitude", 180);
    if (!lat || !lon) return std::nullopt;
    return std::array<double, 2>{*lat, *lon};
}

Outcome<LightningSetup> LoadLightningSetup(QSettings& settings, const std::string& folder,
                                           std::optional<std::array<double, 2>> position, int lang)
{
    LightningSetup setup;
    lightning::LightningSettings s = lightning::LoadLightningSettings(settings, setup.refused, lang);
    s.format.centre = position;
    std::unique_ptr<lightning::FeedSource> source;
    switch (s.kind) {
    case lightning::SourceKind::Off: return setup;
    case lightning::SourceKind::Mqtt: {
        // The broker's address as [Mqtt] takes it.
        const auto address = publish::ParseBrokerUrl(s.brokerUrl, lang);
        if (!address.ok()) {
            const std::string why = address.error().message;
            setup.refused.push_back({lightning::kSettingsGroup, "source", Shown(s.source), "",
                                     [why](int) { return why; }, false, {}});
            return setup;
        }
        mqtt::BrokerSettings broker;
        broker.host = address.value().host;
        broker.port = address.value().port;
        broker.tls = address.value().tls;
        broker.caFile = InFolder(folder, s.caFile);
        broker.user = s.user;
        if (!s.credentials.empty()) {
            auto secret = publish::ReadCredentialsFile(InFolder(folder, s.credentials), lang);
            if (!secret.ok()) return secret.error();
            broker.password = secret.value().reveal();
        }
        source = std::make_unique<lightning::MqttSource>(std::move(broker), s.topicFilter);
        break;
    }
    case lightning::SourceKind::Command:
        // A program named by a relative path is the file's neighbour; a bare
        // name is looked up on PATH.
        if (s.command.front().find('/') != std::string::npos) s.command.front() = InFolder(folder, s.command.front());
        source = std::make_unique<lightning::CommandSource>(s.command);
        break;
    case lightning::SourceKind::File:
        source = std::make_unique<lightning::FileSource>(InFolder(folder, s.file));
        break;
    }
    setup.positionMissing = !position.has_value();
    setup.feed = std::make_unique<lightning::LightningFeed>(std::move(source), s.format, s.keepaliveMinutes, s.source);
    return setup;
}

LightningJournal::LightningJournal(lightning::LightningFeed& feed, int lang) : feed_(feed), lang_(lang)
{
    feed_.bus().subscribe(this);
}

void LightningJournal::onFeedStatus(const FeedStatus&)
{
    // Bounded: a pass brings a handful of changes at most.
    if (changes_.size() < 16) changes_.push_back(lightning::StateChangeLine(feed_, lang_));
}

LightningJournal::~LightningJournal() { feed_.bus().unsubscribe(this); }

std::vector<std::string> LightningJournal::takeLines(const HostTime& now, int lang)
{
    lang_ = lang;
    std::vector<std::string> lines;
    lines.swap(changes_);
    if (const auto report = feed_.takeDropReport(now)) lines.push_back(lightning::DropReportLine(*report, lang));
    for (std::string& note : feed_.takeNotes(lang)) lines.push_back(std::move(note));
    return lines;
}

}  // namespace quorel
