#include "web/http_rules.h"

#include <arpa/inet.h>

#include <charconv>

#include "base/languages.h"
#include "base/strings.h"
#include "base/text.h"

namespace quorel::web {

namespace {

// At most this many ranges of an Accept-Language header are weighed.
constexpr int kMaxLanguageRanges = 32;

// A q-value "0", "0.5", "1.000" in thousandths; -1 when malformed.
int QValue(std::string_view q)
{
    if (q.empty() || q.size() > 5) return -1;
    if (q[0] != '0' && q[0] != '1') return -1;
    int value = (q[0] - '0') * 1000;
    if (q.size() == 1) return value;
    if (q[1] != '.') return -1;
    int scale = 100;
    for (std::size_t i = 2; i < q.size(); ++i, scale /= 10) {
        if (q[i] < '0' || q[i] > '9') return -1;
        value += (q[i] - '0') * scale;
    }
    return value > 1000 ? -1 : value;
}

int LanguageOfRange(std::string_view range)
{
    const std::string primary = Lower(range.substr(0, range.find('-')));
    if (primary == "de") return LANGUAGE_GERMAN;
    if (primary == "en" || primary == "*") return LANGUAGE_ENGLISH;
    if (primary == "fr") return LANGUAGE_FRENCH;
    return -1;
}

const LocalText kListenForm{{"Die Adresse %1 ist ungültig: erwartet ADRESSE:PORT, z. B. 127.0.0.1:8470 oder [::1]:8470.",
                             "The address %1 is invalid: expected ADDRESS:PORT, e.g. 127.0.0.1:8470 or [::1]:8470.",
                             "L'adresse %1 est invalide : attendu ADRESSE:PORT, p. ex. 127.0.0.1:8470 ou [::1]:8470."}};
const LocalText kListenPort{{"Der Port in %1 muss eine Zahl von 0 bis 65535 sein.",
                             "The port in %1 must be a number from 0 to 65535.",
                             "Le port dans %1 doit être un nombre de 0 à 65535."}};

}  // namespace

int LanguageFromAcceptLanguage(std::string_view header)
{
    int best = LANGUAGE_ENGLISH;
    int bestQ = 0;
    int ranges = 0;
    while (!header.empty() && ranges++ < kMaxLanguageRanges) {
        const std::size_t comma = header.find(',');
        std::string_view item = Trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view range = Trim(item.substr(0, semi));
        int q = 1000;
        if (semi != std::string_view::npos) {
            std::string_view param = Trim(item.substr(semi + 1));
            if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
            q = QValue(Trim(param.substr(2)));
        }
        const int lang = LanguageOfRange(range);
        if (lang < 0 || q <= bestQ) continue;
        best = lang;
        bestQ = q;
    }
    return best;
}

std::optional<ListenAddress> ParseListen(std::string_view text, int lang, std::string* error)
{
    auto fail = [&](const LocalText& why) -> std::optional<ListenAddress> {
        if (error) *error = Fill(why.Or(lang), {Shown(text)});
        return std::nullopt;
    };
    ListenAddress a;
    std::string_view portText;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return fail(kListenForm);
        a.host = std::string(text.substr(1, close - 1));
        a.ipv6 = true;
        portText = text.substr(close + 2);
        in6_addr v6{};
        if (a.host.empty() || inet_pton(AF_INET6, a.host.c_str(), &v6) != 1) return fail(kListenForm);
        a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return fail(kListenForm);
        a.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        in_addr v4{};
        if (a.host.empty() || inet_pton(AF_INET, a.host.c_str(), &v4) != 1) return fail(kListenForm);
        a.loopback = (ntohl(v4.s_addr) >> 24) == 127;
    }
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || portText.size() > 5 || ec != std::errc{} || end != portText.data() + portText.size() ||
        port > 65535)
        return fail(kListenPort);
    a.port = static_cast<std::uint16_t>(port);
    return a;
}

std::string_view CookieValue(std::string_view cookieHeader, std::string_view name)
{
    while (!cookieHeader.empty()) {
        const std::size_t semi = cookieHeader.find(';');
        const std::string_view pair = Trim(cookieHeader.substr(0, semi));
        cookieHeader = semi == std::string_view::npos ? std::string_view{} : cookieHeader.substr(semi + 1);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name) return Trim(pair.substr(eq + 1));
    }
    return {};
}

PresentedToken PresentedTokenOf(std::string_view authorization, const std::string* queryToken,
                                std::string_view cookieHeader)
{
    authorization = Trim(authorization);
    if (!authorization.empty()) {
        const std::size_t space = authorization.find(' ');
        if (space != std::string_view::npos && Lower(authorization.substr(0, space)) == "bearer")
            return {TokenSource::Header, std::string(Trim(authorization.substr(space + 1)))};
        return {};
    }
    if (queryToken) return {TokenSource::Query, *queryToken};
    const std::string_view cookie = CookieValue(cookieHeader, kCookieName);
    if (!cookie.empty()) return {TokenSource::Cookie, std::string(cookie)};
    return {};
}

bool SameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

Verdict CheckRequest(const RequestFacts& facts, const RequestLimits& limits)
{
    if (facts.method != "GET" && facts.method != "HEAD") return Verdict::MethodNotAllowed;
    if (facts.headerCount > limits.maxHeaders || facts.headerBytes > limits.maxHeaderBytes)
        return Verdict::HeadersTooLarge;
    if (facts.hasBody) return Verdict::BodyRefused;
    return Verdict::Ok;
}

unsigned StatusOf(Verdict verdict)
{
    switch (verdict) {
    case Verdict::MethodNotAllowed: return 405;
    case Verdict::HeadersTooLarge: return 431;
    case Verdict::BodyRefused: return 413;
    case Verdict::Ok: break;
    }
    return 200;
}

Route RouteOf(std::string_view path)
{
    struct Entry {
        std::string_view path;
        Route route;
    };
    static constexpr Entry kRoutes[] = {
        {"/", Route::Page},           {"/index.html", Route::Page},     {"/site.css", Route::Style},
        {"/site.js", Route::Script},  {"/icon.svg", Route::Icon},       {"/api/status", Route::Status},
        {"/api/history", Route::History}, {"/api/events", Route::Events}, {"/metrics", Route::Metrics}};
    for (const Entry& e : kRoutes)
        if (e.path == path) return e.route;
    return Route::Unknown;
}

}  // namespace quorel::web
