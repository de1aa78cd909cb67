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
    notify::NotifierOptions options;
    options.lang = lang;
    options.station = station;
    const auto states = notify::SendTest(setup.settings, setup.token, options);
    int status = 0;
    for (const auto& state : states) {
        const bool delivered = !state.failing && state.sinceUtcMs > 0;
        if (!delivered) status = 1;
        std::printf("%s\n", Fill(kResult.Or(lang), {state.channel, state.shownUrl,
                                                    delivered ? std::string(kDelivered.Or(lang)) : state.error})
                                .c_str());
    }
    std::fflush(stdout);
    return status;
}

}  // namespace quorel
