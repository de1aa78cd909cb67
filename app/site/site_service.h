// The site service, quorel-site: every station under the prefix watched with
// the console's logic, the site's one level kept, published, recorded and
// pushed. Qt Core only; runs until SIGTERM or SIGINT.
#pragma once

#include <functional>
#include <string>

#include "app/site/site_config.h"

namespace quorel::site {

// What the web page serves, made by the main loop after each change and at
// least every kSnapshotEveryMs.
struct SiteSnapshot {
    std::string status;   // /api/status
    std::string history;  // /api/history
    std::string metrics;  // /metrics
};
using SnapshotHook = std::function<void(const SiteSnapshot&)>;
inline constexpr std::int64_t kSnapshotEveryMs = 15'000;

// The exit code: 0 after a clean stop (or a good --check), 1 when a
// --notify-test message did not arrive, 2 for an unusable configuration.
int RunSite(const SiteOptions& options, int lang, SnapshotHook snapshots = {});

}  // namespace quorel::site
