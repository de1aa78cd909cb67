#include "tests/support/http_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cctype>
#include <csignal>
#include <chrono>
#include <functional>
#include <stdexcept>

namespace quorel::testing {

HttpStandIn::HttpStandIn(std::string certFile, std::string keyFile)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile))
{
    // A client that hangs up (a TLS check that fails, a timeout) must not
    // end the test's process on the next write, as the programs ignore it.
    std::signal(SIGPIPE, SIG_IGN);
    if (!certFile_.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, certFile_.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, keyFile_.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("stand-in: certificate or key not usable");
        }
        tls_ = ctx;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("stand-in: pipe");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    listen();
    thread_ = std::thread([this] { run(); });
}

HttpStandIn::~HttpStandIn()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        held_ = false;
    }
    changed_.notify_all();
    const char byte = 0;
    [[maybe_unused]] auto n = write(wakeWrite_, &byte, 1);
    thread_.join();
    if (listener_ >= 0) close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
    if (tls_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void HttpStandIn::listen()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("stand-in: cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::lock_guard lock(mutex_);
    listener_ = fd;
}

std::string HttpStandIn::url(const std::string& path, const std::string& host) const
{
    return std::string(tls_ != nullptr ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

void HttpStandIn::setStatus(int status)
{
    std::lock_guard lock(mutex_);
    status_ = status;
}

void HttpStandIn::hold(bool held)
{
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    changed_.notify_all();
}

void HttpStandIn::down()
{
    std::lock_guard lock(mutex_);
    if (listener_ >= 0) {
        // The thread's poll sees the descriptor go on its next wake-up.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        listener_ = -1;
    }
    const char byte = 0;
    [[maybe_unused]] auto n = write(wakeWrite_, &byte, 1);
}

void HttpStandIn::up()
{
    listen();
    const char byte = 0;
    [[maybe_unused]] auto n = write(wakeWrite_, &byte, 1);
}

std::vector<HttpRequest> HttpStandIn::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HttpStandIn::waitForRequests(std::size_t count, long timeoutMs) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
}

void HttpStandIn::run()
{
    for (;;) {
        int listener;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            listener = listener_;
        }
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {listener, POLLIN, 0}};
        poll(fds, listener >= 0 ? 2 : 1, -1);
        if (fds[0].revents & POLLIN) {
            char buffer[16];
            [[maybe_unused]] auto n = read(wakeRead_, buffer, sizeof buffer);
            continue;
        }
        if (listener >= 0 && (fds[1].revents & POLLIN)) {
            std::unique_lock lock(mutex_);
            if (listener_ != listener) continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            lock.unlock();
            if (fd >= 0) {
                serve(fd);
                close(fd);
            }
        }
    }
}

void HttpStandIn::serve(int fd)
{
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {  // the client refused the certificate
            SSL_free(ssl);
            return;
        }
    }
    auto receive = [&](char* buffer, int size) -> int {
        return ssl != nullptr ? SSL_read(ssl, buffer, size) : static_cast<int>(recv(fd, buffer, size, 0));
    };
    auto sendAll = [&](const std::string& text) {
        if (ssl != nullptr) SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        else if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
    };
    std::string data;
    char buffer[4096];
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = receive(buffer, sizeof buffer);
        if (n <= 0 || data.size() > 65536) {
            if (ssl != nullptr) SSL_free(ssl);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    std::size_t lineEnd = data.find("\r\n");
    const std::string first = data.substr(0, lineEnd);
    request.method = first.substr(0, first.find(' '));
    request.target = first.substr(request.method.size() + 1, first.rfind(' ') - request.method.size() - 1);
    for (std::size_t pos = lineEnd + 2; pos < headerEnd;) {
        const std::size_t end = data.find("\r\n", pos);
        const std::string line = data.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    if (request.headers.count("expect")) sendAll("HTTP/1.1 100 Continue\r\n\r\n");
    const std::size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        const int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    int status;
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        status = status_;
    }
    sendAll("HTTP/1.1 " + std::to_string(status) + " Stand-in\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace quorel::testing
