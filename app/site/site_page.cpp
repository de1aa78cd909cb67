#include "app/site/site_page.h"

#include "base/text.h"

namespace quorel::site {
namespace {

const LocalText kServing{{"Webseite auf http://%1/ (%2)", "web page on http://%1/ (%2)",
                          "page web sur http://%1/ (%2)"}};
const LocalText kTokenNeeded{{"Schlüssel nötig", "token required", "jeton requis"}};
const LocalText kNoToken{{"ohne Schlüssel: jeder, der die Adresse erreicht, sieht sie",
                          "no token: anyone who reaches the address sees it",
                          "sans jeton : quiconque atteint l'adresse la voit"}};
const LocalText kNotServing{{"WEBSEITE AUS: %1 (Warnung und MQTT laufen weiter; neuer Versuch jede Minute)",
                             "WEB PAGE DOWN: %1 (the warning and MQTT go on; tried again every minute)",
                             "PAGE WEB ARRÊTÉE : %1 (l'alerte et MQTT continuent ; nouvel essai chaque minute)"}};
const LocalText kStatusServing{{"Webseite auf %1", "web page on %1", "page web sur %1"}};
const LocalText kStatusDown{{"WEBSEITE AUS: %1", "WEB PAGE DOWN: %1", "PAGE WEB ARRÊTÉE : %1"}};
const LocalText kCheckOff{{"Webseite: aus", "web page: off", "page web : désactivée"}};
const LocalText kCheckOn{{"Webseite: http://%1/ (%2)", "web page: http://%1/ (%2)", "page web : http://%1/ (%2)"}};
const LocalText kCheckRefused{{"Webseite: http://%1/ startet nicht: %2", "web page: http://%1/ would not start: %2",
                               "page web : http://%1/ ne démarrerait pas : %2"}};

std::string Protection(const web::WebSettings& s, int lang)
{
    return s.tokenFile.empty() ? std::string(kNoToken.Or(lang)) : std::string(kTokenNeeded.Or(lang));
}

}  // namespace

void SitePage::pass(std::int64_t monotonicMs)
{
    if (!enabled() || serving_) return;
    if (tried_ && monotonicMs - lastTryMs_ < kRetryEveryMs) return;
    tried_ = true;
    lastTryMs_ = monotonicMs;
    std::string error;
    if (server_.start(settings_, &error, lang_)) {
        serving_ = true;
        error_.clear();
        journal_(Fill(kServing.Or(lang_), {settings_.listen, Protection(settings_, lang_)}));
        return;
    }
    // Each cause once, not every minute.
    if (error != error_) journal_(Fill(kNotServing.Or(lang_), {error}));
    error_ = error;
}

std::string SitePage::statusText() const
{
    if (!enabled()) return {};
    if (serving_) return Fill(kStatusServing.Or(lang_), {settings_.listen});
    if (error_.empty()) return {};
    return Fill(kStatusDown.Or(lang_), {error_});
}

std::string PageCheckLine(const web::WebSettings& settings, int lang, bool* ok)
{
    *ok = true;
    if (settings.listen.empty()) return kCheckOff.Or(lang);
    if (!settings.tokenFile.empty()) {
        std::string error;
        if (!web::CheckTokenFile(settings.tokenFile, &error, lang)) {
            *ok = false;
            return Fill(kCheckRefused.Or(lang), {settings.listen, error});
        }
    }
    return Fill(kCheckOn.Or(lang), {settings.listen, Protection(settings, lang)});
}

}  // namespace quorel::site
