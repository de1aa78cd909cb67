// One HTTP POST through libcurl, which is loaded on first use (it brings
// OpenSSL and a dozen libraries a station without notifications never
// needs). Blocking: called from the notifier's own thread and from
// --notify-test, never from the poll step.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace quorel::notify {

enum class HttpFailure { None, NoLibrary, HostNotFound, NotReachable, Timeout, Tls, Refused, Other };

struct HttpResult {
    HttpFailure failure = HttpFailure::None;
    int status = 0;  // the server's HTTP status, 0 when none came
    bool delivered() const { return failure == HttpFailure::None; }
};

struct HttpPost {
    std::string url;                   // the full address; never shown
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    std::string caFile;                // in addition to the system's store
    long connectTimeoutMs = 10'000;
    long totalTimeoutMs = 30'000;
    // When set and true, a transfer under way ends at once (the program stops).
    const std::atomic<bool>* cancel = nullptr;
};

// Loads libcurl now, once; false when it is missing.
bool LoadCurl();
// Sends `post`; a 2xx answer is delivered. The certificate and the host
// name are always checked; redirects are not followed.
HttpResult Send(const HttpPost& post);
// Why it failed, in `lang`, without the address: "host not found",
// "server answered 401", ...
std::string FailureText(const HttpResult& result, int lang);

}  // namespace quorel::notify
