// The site's live page inside quorel-site: started from [Web] listen and
// tokenFile, fed each snapshot. A page that cannot start (address taken,
// token file refused) is journalled with its cause, named in the service's
// STATUS line and tried again every minute; the warning and MQTT go on
// without it: a running warning never stops for a page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "web/page_server.h"

namespace quorel::site {

class SitePage {
public:
    static constexpr std::int64_t kRetryEveryMs = 60'000;

    SitePage(web::WebSettings settings, int lang, std::function<void(const std::string&)> journal)
        : settings_(std::move(settings)), lang_(lang), journal_(std::move(journal))
    {
    }

    bool enabled() const { return !settings_.listen.empty(); }
    bool serving() const { return serving_; }
    std::uint16_t port() const { return server_.port(); }
    // Starts the page when it is due (at once, then after each failure
    // every kRetryEveryMs of monotonic time).
    void pass(std::int64_t monotonicMs);
    void publish(web::Snapshot snapshot) { server_.publish(std::move(snapshot)); }
    // For the STATUS line: empty when off, else where it serves or why not.
    std::string statusText() const;
    void stop() { server_.stop(); }

private:
    web::WebSettings settings_;
    int lang_;
    std::function<void(const std::string&)> journal_;
    web::PageServer server_;
    bool serving_ = false;
    bool tried_ = false;
    std::int64_t lastTryMs_ = 0;
    std::string error_;  // why the last start failed
};

// What --check says about the page: where it would listen and whether a
// token is needed (never the token); `ok` false when the token file is
// refused.
std::string PageCheckLine(const web::WebSettings& settings, int lang, bool* ok);

}  // namespace quorel::site
