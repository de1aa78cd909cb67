#include "app/common/notify_config.h"

#include <cstdio>

#include "base/files.h"
#include "base/text.h"
#include "publish/config.h"

namespace quorel {
namespace {

constexpr std::size_t kMaxCaFile = 1024 * 1024;

std::string InFolder(const std::string& folder, const std::string& path)
{
    if (path.empty() || path.front() == '/' || folder.empty()) return path;
    return folder + "/" + path;
}

const LocalText kNoChannel{{"[Notify]: keine Benachrichtigung eingerichtet (ntfyUrl, webhookUrls).",
                            "[Notify]: no notification channel configured (ntfyUrl, webhookUrls).",
                            "[Notify] : aucune notification configurée (ntfyUrl, webhookUrls)."}};
const LocalText kResult{{"%1 (%2): %3", "%1 (%2): %3", "%1 (%2) : %3"}};
const LocalText kDelivered{{"zugestellt", "delivered", "remis"}};

}  // namespace

Outcome<NotifySetup> LoadNotifySetup(QSettings& settings, const std::string& folder, int lang)
{
    NotifySetup setup;
    auto loaded = notify::LoadNotifySettings(settings, lang);
    setup.settings = std::move(loaded.settings);
    setup.refused = std::move(loaded.refused);
    notify::NotifySettings& s = setup.settings;
    s.caFile = InFolder(folder, s.caFile);
    s.ntfyTokenFile = InFolder(folder, s.ntfyTokenFile);
    if (!s.caFile.empty()) {
        const FileRead ca = ReadBounded(s.caFile, kMaxCaFile);
        if (!ca.ok) return publish::FileError(s.caFile, ca, lang);
    }
    if (s.ntfy && !s.ntfyTokenFile.empty()) {
        auto secret = publish::ReadCredentialsFile(s.ntfyTokenFile, lang);
        if (!secret.ok()) return secret.error();
        setup.token = notify::Token(secret.value().reveal());
    }
    return setup;
}

std::string NoNotifyChannelText(int lang) { return kNoChannel.Or(lang); }

std::vector<std::string> NotifyTestLines(const NotifySetup& setup, const std::string& station, int lang,
                                         bool* allDelivered)
{
    notify::NotifierOptions options;
    options.lang = lang;
    options.station = station;
    std::vector<std::string> lines;
    *allDelivered = true;
    for (const auto& state : notify::SendTest(setup.settings, setup.token, options)) {
        const bool delivered = !state.failing && state.sinceUtcMs > 0;
        *allDelivered = *allDelivered && delivered;
        lines.push_back(Fill(kResult.Or(lang), {state.channel, state.shownUrl,
                                                delivered ? std::string(kDelivered.Or(lang)) : state.error}));
    }
    return lines;
}

int RunNotifyTest(const NotifySetup& setup, const std::string& station, int lang)
{
    if (!setup.refused.empty()) {
        ReportRefused(setup.refused, lang);
        return 2;
    }
    if (!setup.settings.anyChannel()) {
        std::fprintf(stderr, "quorel: %s\n", kNoChannel.Or(lang));
        return 2;
    }
    bool allDelivered = false;
    for (const std::string& line : NotifyTestLines(setup, station, lang, &allDelivered))
        std::printf("%s\n", line.c_str());
    const int status = allDelivered ? 0 : 1;
    std::fflush(stdout);
    return status;
}

}  // namespace quorel
