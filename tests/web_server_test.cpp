// The site page's server in-process on a free loopback port: its routes and
// headers, the token and its cookie, the event stream, the connection
// limits, and a client that never reads not holding up publish().
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "web/page_server.h"

using namespace quorel::web;
namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name)
{
    const char* source = std::getenv("QUOREL_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/tests/data/web/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Snapshot Fixtures() { return {Fixture("status.json"), Fixture("history.json"), Fixture("metrics.txt")}; }

// A client socket connected to the server from `from` (any 127.x.y.z).
int Connect(std::uint16_t port, const char* from = "127.0.0.1", int receiveBuffer = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

void SendAll(int fd, const std::string& data)
{
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads until `done` says enough, the peer closes, or 10 s pass without a byte.
std::string ReadUntil(int fd, const auto& done)
{
    std::string got;
    char buffer[65536];
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lowered
    std::string body;
};

Reply Parse(const std::string& raw)
{
    Reply r;
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    std::istringstream lines(raw.substr(0, end));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos)
            r.headers[Lower(line.substr(0, colon))] = std::string(Trim(line.substr(colon + 1)));
    }
    r.body = raw.substr(end + 4);
    return r;
}

// One request on its own connection, the answer read to its close.
Reply Request(std::uint16_t port, const std::string& method, const std::string& target,
              const std::string& headers = "")
{
    const int fd = Connect(port);
    SendAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n");
    const Reply r = Parse(ReadUntil(fd, [](const std::string&) { return false; }));
    close(fd);
    return r;
}

class WebServer : public ::testing::Test {
protected:
    void Start(ServerLimits limits = {}, const std::string& tokenFile = "")
    {
        server = std::make_unique<PageServer>(limits);
        std::string error;
        ASSERT_TRUE(server->start({"127.0.0.1:0", tokenFile}, &error)) << error;
        port = server->port();
        ASSERT_NE(port, 0);
    }
    std::unique_ptr<PageServer> server;
    std::uint16_t port = 0;
};

// A token file of `mode` in a folder of its own, removed with it.
struct TokenFile {
    explicit TokenFile(const std::string& content, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write)
    {
        char pattern[] = "/tmp/quorel-web-token-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/token";
        std::ofstream(path) << content;
        fs::permissions(path, mode);
    }
    ~TokenFile() { fs::remove_all(folder); }
    std::string folder, path;
};

}  // namespace

TEST_F(WebServer, RoutesMethodsBoundsAndHeaders)
{
    Start();
    EXPECT_EQ(Request(port, "GET", "/api/status").status, 503) << "no snapshot yet: no data, not an empty one";
    server->publish(Fixtures());
    const std::string bigHeader = "X-Big: " + std::string(9000, 'a') + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 60; ++i) manyHeaders += "X-H" + std::to_string(i) + ": 1\r\n";
    const struct {
        const char* method;
        const char* target;
        std::string headers;
        int status;
        const char* type;     // Content-Type begins with this
        std::string body;     // the whole body; "*" anything
    } cases[] = {
        {"GET", "/api/status", "", 200, "application/json", Fixture("status.json")},
        {"GET", "/api/history?x=1", "", 200, "application/json", Fixture("history.json")},
        {"HEAD", "/api/status", "", 200, "application/json", ""},
        {"GET", "/", "Accept-Language: fr\r\n", 200, "text/html", "*"},
        {"GET", "/site.js", "", 200, "text/javascript", "*"},
        {"GET", "/site.css", "", 200, "text/css", "*"},
        {"GET", "/metrics", "", 200, "text/plain; version=0.0.4", "*"},
        {"GET", "/nowhere", "", 404, "text/plain", ""},
        {"POST", "/api/status", "Content-Length: 2\r\n", 405, "text/plain", ""},
        {"DELETE", "/", "", 405, "text/plain", ""},
        {"GET", "/", "Content-Length: 5\r\n", 413, "text/plain", ""},
        {"GET", "/", bigHeader, 431, "text/plain", ""},
        {"GET", "/", manyHeaders, 431, "text/plain", ""},
    };
    for (const auto& c : cases) {
        Reply r = Request(port, c.method, c.target, c.headers);
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.headers["content-type"].starts_with(c.type)) << r.headers["content-type"];
        if (c.body != "*") {
            EXPECT_EQ(r.body, c.body);
        }
        const std::string csp = r.headers["content-security-policy"];
        EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
        EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
        EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
        if (std::string(c.target).starts_with("/api/")) {
            EXPECT_EQ(r.headers["cache-control"], "no-store");
        }
        if (c.status == 405) {
            EXPECT_EQ(r.headers["allow"], "GET, HEAD");
        }
    }
    const Reply page = Request(port, "GET", "/", "Accept-Language: fr-CH, de;q=0.5\r\n");
    EXPECT_NE(page.body.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(page.body.find("Alerte orage du site"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << "no inline script";
    EXPECT_EQ(page.body.find("style=\""), std::string::npos) << "no style attribute";
    const Reply metrics = Request(port, "GET", "/metrics");
    EXPECT_TRUE(metrics.body.starts_with(Fixture("metrics.txt")));
    EXPECT_NE(metrics.body.find("quorel_page_too_large_total 3\n"), std::string::npos) << metrics.body;
    const ServerCounters n = server->counters();
    EXPECT_EQ(n.tooLarge, 3u);
    EXPECT_GE(n.requests, 15u);
}

TEST_F(WebServer, TheTokenItsCookieAndItsFile)
{
    const std::string token = "k3Q9-site-page-token-7f2a";
    {
        const struct {
            std::string content;
            fs::perms mode;
            const char* says;
        } refused[] = {
            {token, fs::perms::owner_read | fs::perms::group_read, "chmod 600"},
            {token, fs::perms::owner_read | fs::perms::others_read, "chmod 600"},
            {"short\n", fs::perms::owner_read, "16 to 256"},
            {"with space in the token\n", fs::perms::owner_read, "16 to 256"},
            {token + "\n" + token + "\n", fs::perms::owner_read, "16 to 256"},
        };
        for (const auto& c : refused) {
            TokenFile file(c.content, c.mode);
            PageServer s;
            std::string error;
            EXPECT_FALSE(s.start({"127.0.0.1:0", file.path}, &error));
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
            EXPECT_NE(error.find(file.path), std::string::npos) << error;
            EXPECT_EQ(error.find(token), std::string::npos) << "the token is never shown";
        }
        PageServer s;
        std::string error;
        EXPECT_FALSE(s.start({"127.0.0.1:0", "/nonexistent/token"}, &error));
        EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    }
    TokenFile file(token + "\n");
    Start({}, file.path);
    server->publish(Fixtures());
    EXPECT_EQ(Request(port, "GET", "/api/status").status, 401);
    EXPECT_EQ(Request(port, "GET", "/").headers["www-authenticate"], "Bearer realm=\"quorel-site\"");
    EXPECT_EQ(Request(port, "GET", "/api/status", "Authorization: Bearer " + token + "x\r\n").status, 401);
    EXPECT_EQ(Request(port, "GET", "/api/status?token=" + token.substr(1)).status, 401);
    EXPECT_EQ(Request(port, "GET", "/api/status", "Cookie: quorel_site=" + token + "\r\n").status, 401)
        << "the cookie carries a value of its own, not the token";
    const Reply bearer = Request(port, "GET", "/api/status", "Authorization: Bearer " + token + "\r\n");
    EXPECT_EQ(bearer.status, 200);
    EXPECT_EQ(bearer.body, Fixture("status.json"));

    Reply once = Request(port, "GET", "/api/history?token=" + token);
    EXPECT_EQ(once.status, 303);
    EXPECT_EQ(once.headers["location"], "/api/history");
    const std::string cookie = once.headers["set-cookie"];
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find(token), std::string::npos) << "the browser never holds the token";
    const std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(Request(port, "GET", "/api/history", "Cookie: a=1; " + pair + "\r\n").body, Fixture("history.json"));
    const Reply page = Request(port, "GET", "/", "Cookie: " + pair + "\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find(token), std::string::npos);
    EXPECT_EQ(server->counters().unauthorized, 5u);
}

TEST_F(WebServer, StartRefusesWhatItCannotServe)
{
    PageServer off;
    std::string error;
    EXPECT_TRUE(off.start({"", ""}, &error)) << "an empty address: the page is off";
    EXPECT_EQ(off.port(), 0);
    server = std::make_unique<PageServer>();
    server->publish(Fixtures());  // before the start: served from the start
    ASSERT_TRUE(server->start({"127.0.0.1:0", ""}, &error)) << error;
    port = server->port();
    EXPECT_EQ(Request(port, "GET", "/api/status").body, Fixture("status.json"));
    PageServer second;
    EXPECT_FALSE(second.start({"127.0.0.1:" + std::to_string(port), ""}, &error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    EXPECT_FALSE(second.start({"localhost:8470", ""}, &error));
    EXPECT_NE(error.find("ADDRESS:PORT"), std::string::npos) << error;
    // IPv6 loopback, where the machine has it.
    PageServer six;
    if (!six.start({"[::1]:0", ""}, &error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    six.publish(Fixtures());
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(six.port());
    to.sin6_addr = in6addr_loopback;
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    SendAll(fd, "GET /api/history HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Parse(ReadUntil(fd, [](const std::string&) { return false; })).body, Fixture("history.json"));
    close(fd);
}

TEST_F(WebServer, AnEventStreamHearsEachPublish)
{
    Start();
    server->publish(Fixtures());
    const int fd = Connect(port);
    SendAll(fd, "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string first = ReadUntil(fd, [](const std::string& s) { return s.find("}\n\n") != std::string::npos; });
    EXPECT_NE(first.find("}\n\n"), std::string::npos) << "the body's own last newline is no empty data line";
    EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos) << first;
    EXPECT_NE(first.find("retry: 2000\n\nevent: status\ndata: " + Fixture("status.json").substr(0, 40)),
              std::string::npos);
    EXPECT_EQ(server->counters().eventStreams, 1u);
    Snapshot next = Fixtures();
    next.status = "{\"site\":{\"level\":2},\n\"stations\":[]}";  // a body of two lines: two data lines
    server->publish(next);
    const std::string second = ReadUntil(fd, [](const std::string& s) { return s.find("[]}\n\n") != std::string::npos; });
    EXPECT_NE(second.find("event: status\ndata: {\"site\":{\"level\":2},\ndata: \"stations\":[]}\n\n"),
              std::string::npos) << second;
    close(fd);
}

TEST_F(WebServer, ConnectionsBoundedPerAddressAndInAll)
{
    ServerLimits limits;
    limits.perAddress = 3;
    limits.connections = 5;
    Start(limits);
    server->publish(Fixtures());
    auto refused = [&](const char* from) {
        const int fd = Connect(port, from);
        SendAll(fd, "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string got = ReadUntil(fd, [](const std::string&) { return false; });
        close(fd);
        return got.empty();
    };
    std::vector<int> open;
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.1"}) open.push_back(Connect(port, from));
    EXPECT_TRUE(refused("127.0.0.1")) << "a fourth from one address";
    for (const char* from : {"127.0.0.2", "127.0.0.2"}) open.push_back(Connect(port, from));
    EXPECT_TRUE(refused("127.0.0.3")) << "a sixth in all";
    // Those admitted are served.
    SendAll(open[4], "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Parse(ReadUntil(open[4], [](const std::string&) { return false; })).status, 200);
    for (const int fd : open) close(fd);
    EXPECT_EQ(server->counters().tooMany, 2u);
}

// A browser that connects and never reads: its stream fills the socket
// buffers, while publish() goes on and other clients are served the latest.
TEST_F(WebServer, AStuckClientHoldsUpNothing)
{
    Start();
    server->publish(Fixtures());
    const int stuck = Connect(port, "127.0.0.1", 4096);
    SendAll(stuck, "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    Snapshot big = Fixtures();
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
        big.status = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(64 * 1024, 'x') + "\"}";
        const auto before = std::chrono::steady_clock::now();
        server->publish(big);  // 19 MB for a client that reads nothing
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("publish() of 64 KiB with a stuck event stream: median %.3f ms, 99th %.3f ms, longest %.3f ms\n",
                ms[150], ms[297], ms.back());
    const Reply latest = Request(port, "GET", "/api/status");
    EXPECT_EQ(latest.status, 200);
    EXPECT_TRUE(latest.body.starts_with("{\"n\":299,")) << latest.body.substr(0, 20);
    const int fresh = Connect(port);
    SendAll(fresh, "GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = ReadUntil(fresh, [](const std::string& s) { return s.find("\"}\n\n") != std::string::npos; });
    EXPECT_NE(got.find("data: {\"n\":299,"), std::string::npos);
    close(fresh);
    server->stop();  // ends with the stuck client still connected
    close(stuck);
}
