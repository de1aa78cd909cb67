// An HTTP server on a free loopback port that answers as ntfy or a webhook
// receiver does, for tests: it records every request, answers with the
// status it is told, can hold its answers (a slow server), go down (the
// port closed) and come back on the same port, and speak TLS with a given
// certificate.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorel::testing {

struct HttpRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lowered
    std::string body;
};

class HttpStandIn {
public:
    // Empty certificate and key: plain HTTP.
    explicit HttpStandIn(std::string certFile = {}, std::string keyFile = {});
    ~HttpStandIn();
    HttpStandIn(const HttpStandIn&) = delete;
    HttpStandIn& operator=(const HttpStandIn&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https with a certificate).
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

    void setStatus(int status);
    // While held, a request is read and recorded but not answered.
    void hold(bool held);
    // Down: the port is closed (connections refused). Up: open again on it.
    void down();
    void up();

    std::vector<HttpRequest> requests() const;
    // Waits (on the requests, not on a clock) until `count` were recorded;
    // false after `timeoutMs` of real time, the test's safety net.
    bool waitForRequests(std::size_t count, long timeoutMs = 20'000) const;

private:
    void listen();
    void run();
    void serve(int fd);

    std::string certFile_;
    std::string keyFile_;
    void* tls_ = nullptr;  // SSL_CTX
    int port_ = 0;
    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HttpRequest> requests_;
    int status_ = 200;
    bool held_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorel::testing
