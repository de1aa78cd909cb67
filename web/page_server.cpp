#include "web/page_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "base/files.h"
#include "base/strings.h"
#include "base/text.h"
#include "web/assets.h"
#include "web/page_texts.h"

namespace quorel::web {

namespace {

constexpr std::size_t kMaxTokenFile = 4096;
constexpr std::size_t kMinToken = 16;
constexpr std::size_t kMaxToken = 256;
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr const char* kCsp =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const LocalText kTokenMissing{{"Die Schlüsseldatei %1 fehlt.", "The token file %1 does not exist.",
                               "Le fichier de jeton %1 n'existe pas."}};
const LocalText kTokenExposed{{"Die Schlüsseldatei %1 wird nicht gelesen: sie muss eine gewöhnliche Datei sein, "
                               "die nur ihr Besitzer lesen kann (chmod 600).",
                               "The token file %1 is refused: it must be a regular file readable by its owner only "
                               "(chmod 600).",
                               "Le fichier de jeton %1 est refusé : ce doit être un fichier ordinaire lisible par son "
                               "seul propriétaire (chmod 600)."}};
const LocalText kTokenUnreadable{{"Die Schlüsseldatei %1 ist nicht lesbar: %2", "The token file %1 is unreadable: %2",
                                  "Le fichier de jeton %1 est illisible : %2"}};
const LocalText kTokenForm{{"Die Schlüsseldatei %1 muss eine Zeile enthalten: den Schlüssel, 16 bis 256 sichtbare "
                            "Zeichen ohne Leerzeichen.",
                            "The token file %1 must hold one line: the token, 16 to 256 visible characters without "
                            "spaces.",
                            "Le fichier de jeton %1 doit contenir une ligne : le jeton, de 16 à 256 caractères "
                            "visibles sans espace."}};
const LocalText kBindFailed{{"Die Seite kann nicht auf %1 lauschen: %2", "The page cannot listen on %1: %2",
                             "La page ne peut pas écouter sur %1 : %2"}};
const LocalText kServerFailed{{"Der HTTP-Dienst der Seite startet nicht.", "The page's HTTP service does not start.",
                               "Le service HTTP de la page ne démarre pas."}};

void Wipe(std::string& s)
{
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// The token from its file, or an error in the operator's words.
bool ReadToken(const std::string& path, int lang, std::string* token, std::string* error)
{
    FileRead r = ReadBounded(path, kMaxTokenFile);
    const std::string shown = Shown(path);
    bool ok = false;
    if (r.missing)
        *error = Fill(kTokenMissing.Or(lang), {shown});
    else if (r.notRegular || (r.mode & (S_IRWXG | S_IRWXO)) != 0)
        *error = Fill(kTokenExposed.Or(lang), {shown});
    else if (!r.ok)
        *error = Fill(kTokenUnreadable.Or(lang), {shown, r.tooLarge ? "> 4096 bytes" : r.reason});
    else {
        std::string_view text(r.data);
        if (text.ends_with('\n')) text.remove_suffix(1);
        if (text.ends_with('\r')) text.remove_suffix(1);
        bool visible = text.size() >= kMinToken && text.size() <= kMaxToken;
        for (const char c : text) visible = visible && c > ' ' && c < 0x7f;
        if (visible) {
            *token = std::string(text);
            ok = true;
        } else {
            *error = Fill(kTokenForm.Or(lang), {shown});
        }
    }
    Wipe(r.data);
    return ok;
}

// What the cookie carries: a keyed hash of a fixed text under the token, so
// the browser never holds the token itself and a new token ends old cookies.
std::string CookieFor(const std::string& token)
{
    QByteArray key(token.data(), static_cast<qsizetype>(token.size()));
    const QByteArray mac =
        QMessageAuthenticationCode::hash("quorel-site-page", key, QCryptographicHash::Sha256).toHex();
    key.fill('\0');
    return mac.toStdString();
}

std::string AddressKey(const sockaddr* addr)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

struct PageServer::Shared {
    ServerLimits limits;
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::shared_ptr<const Snapshot> snapshot;
    std::uint64_t generation = 0;
    bool stopping = false;
    std::string token;   // empty: none needed
    std::string cookie;  // the cookie's value that grants access
    std::string pages[LANGUAGE_COUNT];
    std::map<std::string, unsigned> perAddress;
    unsigned open = 0;
    ServerCounters counters;
};

namespace {

using Shared = PageServer::Shared;

// One open event stream.
struct Stream {
    Shared* shared;  // outlives the daemon's responses
    std::uint64_t sent = 0;  // the generation last sent; 0: none yet
    bool started = false;
    std::string pending;
    std::size_t offset = 0;
};

void AppendEvent(std::string& out, std::string_view status)
{
    while (status.ends_with('\n') || status.ends_with('\r')) status.remove_suffix(1);
    out += "event: status\n";
    std::size_t start = 0;
    while (start <= status.size()) {
        const std::size_t end = status.find('\n', start);
        out += "data: ";
        out.append(status.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    out += '\n';
}

ssize_t ReadStream(void* cls, std::uint64_t, char* buf, std::size_t max)
{
    Stream& s = *static_cast<Stream*>(cls);
    if (s.offset >= s.pending.size()) {
        s.pending.clear();
        s.offset = 0;
        std::unique_lock lock(s.shared->mutex);
        if (!s.started) {
            s.started = true;
            s.pending = "retry: 2000\n\n";
        } else {
            s.shared->changed.wait_for(lock, kKeepAlive,
                                       [&] { return s.shared->stopping || s.shared->generation != s.sent; });
        }
        if (s.shared->stopping) return MHD_CONTENT_READER_END_OF_STREAM;
        if (s.shared->generation != s.sent && s.shared->snapshot) {
            const std::shared_ptr<const Snapshot> snapshot = s.shared->snapshot;
            s.sent = s.shared->generation;
            lock.unlock();
            AppendEvent(s.pending, snapshot->status);
        } else if (s.pending.empty()) {
            s.pending = ": alive\n\n";
        }
    }
    const std::size_t n = std::min(max, s.pending.size() - s.offset);
    std::memcpy(buf, s.pending.data() + s.offset, n);
    s.offset += n;
    return static_cast<ssize_t>(n);
}

void FreeStream(void* cls)
{
    auto* s = static_cast<Stream*>(cls);
    {
        std::lock_guard lock(s->shared->mutex);
        --s->shared->counters.eventStreams;
    }
    delete s;
}

void AddCommonHeaders(MHD_Response* r, bool noStore)
{
    MHD_add_response_header(r, "Content-Security-Policy", kCsp);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Cache-Control", noStore ? "no-store" : "no-cache");
}

MHD_Result Send(MHD_Connection* c, unsigned status, std::string_view body, const char* type, bool noStore = true)
{
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", type);
    AddCommonHeaders(r, noStore);
    if (status == 405) MHD_add_response_header(r, "Allow", "GET, HEAD");
    if (status == 401) MHD_add_response_header(r, "WWW-Authenticate", "Bearer realm=\"quorel-site\"");
    const MHD_Result result = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return result;
}

struct HeaderTally {
    std::size_t count = 0;
    std::size_t bytes = 0;
    bool body = false;
};

MHD_Result TallyHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto& t = *static_cast<HeaderTally*>(cls);
    ++t.count;
    const std::string_view k(key), v(value ? value : "");
    t.bytes += k.size() + v.size();
    if ((Lower(k) == "content-length" && Trim(v) != "0") || Lower(k) == "transfer-encoding") t.body = true;
    return MHD_YES;
}

std::string_view Header(MHD_Connection* c, const char* name)
{
    const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v ? std::string_view(v) : std::string_view{};
}

// The server's own counters after the service's metrics.
std::string Metrics(const std::string& service, const ServerCounters& n)
{
    std::string out = service;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    auto add = [&](const char* name, const char* type, const char* help, std::uint64_t value) {
        out += Fill("# HELP %1 %2\n# TYPE %1 %3\n%1 %4\n", {name, help, type, std::to_string(value)});
    };
    add("quorel_page_requests_total", "counter", "Requests answered by the site page.", n.requests);
    add("quorel_page_unauthorized_total", "counter", "Requests refused for want of the token.", n.unauthorized);
    add("quorel_page_too_large_total", "counter", "Requests refused for their size.", n.tooLarge);
    add("quorel_page_too_many_total", "counter", "Connections refused at the connection limits.", n.tooMany);
    add("quorel_page_event_streams", "gauge", "Event streams open now.", n.eventStreams);
    return out;
}

MHD_Result Answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char*, std::size_t* uploadSize, void** requestContext)
{
    Shared& shared = *static_cast<Shared*>(cls);
    static int headersRead;
    const int lang = LanguageFromAcceptLanguage(Header(c, MHD_HTTP_HEADER_ACCEPT_LANGUAGE));
    HeaderTally tally;
    MHD_get_connection_values(c, MHD_HEADER_KIND, TallyHeader, &tally);
    const std::string_view path(url ? url : "");
    const Verdict verdict = CheckRequest({method ? method : "", tally.count, tally.bytes + path.size(), tally.body},
                                         shared.limits.request);
    // A request without a body is answered on the library's second call,
    // so the connection stays open for the page's next request; a refused
    // one at once, and the library then closes its connection.
    if (verdict == Verdict::Ok && *requestContext == nullptr) {
        *requestContext = &headersRead;
        return MHD_YES;
    }
    if (verdict == Verdict::Ok && *uploadSize != 0) return MHD_NO;  // a body after all: drop the connection
    std::unique_lock lock(shared.mutex);
    ++shared.counters.requests;
    if (verdict != Verdict::Ok) {
        if (verdict != Verdict::MethodNotAllowed) ++shared.counters.tooLarge;
        lock.unlock();
        return Send(c, StatusOf(verdict), "", "text/plain; charset=utf-8");
    }
    const Route route = RouteOf(path);
    if (!shared.token.empty()) {
        const char* query = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
        const std::string queryToken = query ? query : "";
        const PresentedToken presented =
            PresentedTokenOf(Header(c, MHD_HTTP_HEADER_AUTHORIZATION), query ? &queryToken : nullptr,
                             Header(c, MHD_HTTP_HEADER_COOKIE));
        const bool granted = presented.source == TokenSource::Cookie ? SameSecret(presented.value, shared.cookie)
                             : presented.source != TokenSource::None  ? SameSecret(presented.value, shared.token)
                                                                      : false;
        if (!granted) {
            ++shared.counters.unauthorized;
            lock.unlock();
            return Send(c, 401, std::string(PageText("unauthorized", lang)) + "\n", "text/plain; charset=utf-8");
        }
        if (presented.source == TokenSource::Query && route != Route::Unknown) {
            // Once: the cookie, then the same page without the token in its address.
            const std::string cookie = std::string(kCookieName) + "=" + shared.cookie +
                                       "; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000";
            lock.unlock();
            MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            if (!r) return MHD_NO;
            AddCommonHeaders(r, true);
            MHD_add_response_header(r, "Set-Cookie", cookie.c_str());
            MHD_add_response_header(r, "Location", std::string(path).c_str());
            const MHD_Result result = MHD_queue_response(c, 303, r);
            MHD_destroy_response(r);
            return result;
        }
    }
    const std::shared_ptr<const Snapshot> snapshot = shared.snapshot;
    switch (route) {
    case Route::Page: {
        const std::string page = shared.pages[lang];
        lock.unlock();
        return Send(c, 200, page, "text/html; charset=utf-8");
    }
    case Route::Style: lock.unlock(); return Send(c, 200, assets::kSiteCss, "text/css; charset=utf-8", false);
    case Route::Script: lock.unlock(); return Send(c, 200, assets::kSiteJs, "text/javascript; charset=utf-8", false);
    case Route::Icon: lock.unlock(); return Send(c, 200, assets::kIconSvg, "image/svg+xml", false);
    case Route::Metrics: {
        const ServerCounters counters = shared.counters;
        lock.unlock();
        return Send(c, 200, Metrics(snapshot ? snapshot->metrics : std::string(), counters),
                    "text/plain; version=0.0.4; charset=utf-8");
    }
    case Route::Status:
    case Route::History:
        lock.unlock();
        if (!snapshot) return Send(c, 503, "{\"error\":\"no data yet\"}", "application/json");
        return Send(c, 200, route == Route::Status ? snapshot->status : snapshot->history, "application/json");
    case Route::Events: {
        ++shared.counters.eventStreams;
        lock.unlock();
        auto* stream = new Stream{&shared, 0, false, {}, 0};
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, ReadStream, stream, FreeStream);
        if (!r) {
            FreeStream(stream);
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", "text/event-stream; charset=utf-8");
        AddCommonHeaders(r, true);
        // A stream stays open without requests: no idle timeout for it.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
        const MHD_Result result = MHD_queue_response(c, 200, r);
        MHD_destroy_response(r);
        return result;
    }
    case Route::Unknown: lock.unlock(); return Send(c, 404, "", "text/plain; charset=utf-8");
    }
    return MHD_NO;
}

MHD_Result Accept(void* cls, const sockaddr* addr, socklen_t)
{
    Shared& shared = *static_cast<Shared*>(cls);
    std::lock_guard lock(shared.mutex);
    const std::string key = AddressKey(addr);
    const auto it = shared.perAddress.find(key);
    if (shared.stopping || shared.open >= shared.limits.connections ||
        (it != shared.perAddress.end() && it->second >= shared.limits.perAddress)) {
        ++shared.counters.tooMany;
        return MHD_NO;
    }
    // Counted here, in the one thread that accepts, so the next accept sees it.
    ++shared.perAddress[key];
    ++shared.open;
    return MHD_YES;
}

// An admitted connection's end gives its place back.
void Notify(void* cls, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode code)
{
    Shared& shared = *static_cast<Shared*>(cls);
    std::lock_guard lock(shared.mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        *socketContext = new std::string(info ? AddressKey(info->client_addr) : std::string());
    } else if (auto* key = static_cast<std::string*>(*socketContext)) {
        if (--shared.perAddress[*key] == 0) shared.perAddress.erase(*key);
        --shared.open;
        delete key;
        *socketContext = nullptr;
    }
}

// A listening socket on `a`, or -1 with errno set.
int Listen(const ListenAddress& a)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (a.ipv6) {
        auto* s6 = reinterpret_cast<sockaddr_in6*>(&storage);
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(a.port);
        inet_pton(AF_INET6, a.host.c_str(), &s6->sin6_addr);
        length = sizeof *s6;
    } else {
        auto* s4 = reinterpret_cast<sockaddr_in*>(&storage);
        s4->sin_family = AF_INET;
        s4->sin_port = htons(a.port);
        inet_pton(AF_INET, a.host.c_str(), &s4->sin_addr);
        length = sizeof *s4;
    }
    const int fd = socket(a.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (a.ipv6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(fd, 64) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

bool CheckTokenFile(const std::string& path, std::string* error, int lang)
{
    std::string token;
    const bool ok = ReadToken(path, lang, &token, error);
    Wipe(token);
    return ok;
}

PageServer::PageServer(ServerLimits limits) : limits_(limits), shared_(std::make_shared<Shared>()) {}

PageServer::~PageServer() { stop(); }

bool PageServer::start(const WebSettings& settings, std::string* error, int lang)
{
    stop();
    std::string ignored;
    if (!error) error = &ignored;
    if (settings.listen.empty()) return true;
    const std::optional<ListenAddress> address = ParseListen(settings.listen, lang, error);
    if (!address) return false;
    auto shared = std::make_shared<Shared>();
    shared->limits = limits_;
    {
        // What was published before (or between runs) is served at once.
        std::lock_guard lock(shared_->mutex);
        shared->snapshot = shared_->snapshot;
        shared->generation = shared_->generation;
    }
    if (!settings.tokenFile.empty()) {
        if (!ReadToken(settings.tokenFile, lang, &shared->token, error)) return false;
        shared->cookie = CookieFor(shared->token);
    }
    for (int l = 0; l < LANGUAGE_COUNT; ++l) shared->pages[l] = FillPage(assets::kIndexHtml, l);
    const int fd = Listen(*address);
    if (fd < 0) {
        *error = Fill(kBindFailed.Or(lang), {Shown(settings.listen), std::strerror(errno)});
        Wipe(shared->token);
        return false;
    }
    // One thread per connection: an event stream waits for the next snapshot
    // in its own thread; the limits keep their number bounded.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL |
                           (address->ipv6 ? static_cast<unsigned>(MHD_USE_IPv6) : 0u);
    daemon_ = MHD_start_daemon(
        flags, 0, Accept, shared.get(), Answer, shared.get(), MHD_OPTION_LISTEN_SOCKET, fd,
        // The library's own limits stand a little above ours, behind them:
        // Accept() refuses first, and counts what it refuses.
        MHD_OPTION_CONNECTION_LIMIT, limits_.connections + 8, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.perAddress + 2,
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.timeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<std::size_t>(limits_.request.maxHeaderBytes * 2 + 16 * 1024), MHD_OPTION_NOTIFY_CONNECTION,
        Notify, shared.get(), MHD_OPTION_END);
    if (!daemon_) {
        close(fd);
        Wipe(shared->token);
        *error = kServerFailed.Or(lang);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : address->port;
    shared_ = std::move(shared);
    return true;
}

void PageServer::stop()
{
    if (!daemon_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    port_ = 0;
    Wipe(shared_->token);
    Wipe(shared_->cookie);
}

void PageServer::publish(Snapshot snapshot)
{
    auto next = std::make_shared<const Snapshot>(std::move(snapshot));
    {
        std::lock_guard lock(shared_->mutex);
        shared_->snapshot.swap(next);
        ++shared_->generation;
    }
    shared_->changed.notify_all();
    // `next` now holds the old snapshot: freed here if no reader holds it.
}

ServerCounters PageServer::counters() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->counters;
}

}  // namespace quorel::web
