// The site's live page, read-only: the page itself, its JSON, the event
// stream and the metrics, served by libmicrohttpd in its own threads from
// the last snapshot the main loop handed over. The main loop only swaps a
// pointer: a slow or stuck browser never delays it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "web/http_rules.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace quorel::web {

struct Snapshot {            // made by the main loop after each change and at least every 15 s
    std::string status;      // the /api/status JSON body
    std::string history;     // the /api/history JSON body (the last hour, for the chart)
    std::string metrics;     // the /metrics body, Prometheus text format
};

struct WebSettings {
    std::string listen = "127.0.0.1:8470";  // ADDR:PORT; empty: off; [::1]:8470 for IPv6
    std::string tokenFile;                   // empty: no token needed
};

// The bounds on connections and requests.
struct ServerLimits {
    unsigned connections = 64;  // open at once
    unsigned perAddress = 16;   // open at once from one client address
    unsigned timeoutS = 30;     // idle time before a connection is closed (event streams excepted)
    RequestLimits request;
};

// What the server counts, for the service's metrics and journal.
struct ServerCounters {
    std::uint64_t requests = 0;        // answered, refusals included
    std::uint64_t unauthorized = 0;    // 401
    std::uint64_t tooLarge = 0;        // 413, 431
    std::uint64_t tooMany = 0;         // connections refused at the limits
    std::uint64_t eventStreams = 0;    // open now
};

// Whether the token file would be taken (exists, owner-only, one line of 16
// to 256 visible characters); the token itself is read and wiped at once.
bool CheckTokenFile(const std::string& path, std::string* error, int lang = 1);

class PageServer {           // starts the HTTP library's own threads; publish() never blocks on a client
public:
    explicit PageServer(ServerLimits limits = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // error in the operator's words (bind failed, token file unreadable or not mode 600 ...),
    // in `lang` (0 German, 1 English, 2 French).
    bool start(const WebSettings&, std::string* error, int lang = 1);
    void stop();
    void publish(Snapshot snapshot);  // main thread; cheap (swap a shared_ptr under a mutex, wake the event streams)
    ServerCounters counters() const;
    // The port listened on (the chosen one when the settings said 0); 0 when stopped.
    std::uint16_t port() const { return port_; }

    struct Shared;  // what the library's threads and the main thread share

private:
    ServerLimits limits_;
    std::shared_ptr<Shared> shared_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
};

}  // namespace quorel::web
