// The site page's rules for what a browser sends: pure functions over the
// request's text, without the HTTP library, so they are tested as tables
// and fuzzed (fuzz/fuzz_web_request.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::web {

// The page's language from an Accept-Language header: the German, English
// or French range with the highest q-value (first listed on a tie; q=0
// refuses); "*" stands for English; English when none of the three is
// acceptable or the header is empty or malformed.
int LanguageFromAcceptLanguage(std::string_view header);

// ADDR:PORT as the settings give it: an IPv4 address, or an IPv6 address
// in brackets ("[::1]:8470"); the port 0..65535 (0: any free port).
struct ListenAddress {
    std::string host;  // without brackets
    bool ipv6 = false;
    std::uint16_t port = 0;
    bool loopback = false;  // 127.0.0.0/8 or ::1
};
// The address, or nullopt with *error in the operator's words (`lang`).
std::optional<ListenAddress> ParseListen(std::string_view text, int lang, std::string* error);

// Where a request's token came from.
enum class TokenSource { None, Header, Query, Cookie };
struct PresentedToken {
    TokenSource source = TokenSource::None;
    std::string value;
};
// The name of the cookie that carries the page's access.
inline constexpr std::string_view kCookieName = "quorel_site";
// The token a request presents: an "Authorization: Bearer" header first,
// then the ?token= argument, then the cookie. An Authorization header of
// another scheme presents nothing.
PresentedToken PresentedTokenOf(std::string_view authorization, const std::string* queryToken,
                                std::string_view cookieHeader);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string_view CookieValue(std::string_view cookieHeader, std::string_view name);
// Equal texts, in a time that depends on the lengths only.
bool SameSecret(std::string_view a, std::string_view b);

// The bounds on what one request may bring.
struct RequestLimits {
    std::size_t maxHeaders = 48;            // header lines
    std::size_t maxHeaderBytes = 8 * 1024;  // names and values together, the URL included
};
// What the server knows of a request before answering it.
struct RequestFacts {
    std::string_view method;
    std::size_t headerCount = 0;
    std::size_t headerBytes = 0;
    bool hasBody = false;  // a Content-Length above 0 or a Transfer-Encoding
};
enum class Verdict { Ok, MethodNotAllowed, HeadersTooLarge, BodyRefused };
// GET and HEAD only; then the header bounds; then no body.
Verdict CheckRequest(const RequestFacts& facts, const RequestLimits& limits);
// The HTTP status of a verdict other than Ok (405, 431, 413).
unsigned StatusOf(Verdict verdict);

// The page's routes.
enum class Route { Page, Style, Script, Icon, Status, History, Events, Metrics, Unknown };
Route RouteOf(std::string_view path);

}  // namespace quorel::web
