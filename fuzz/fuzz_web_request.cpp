// What a browser sends the site page, split at NUL bytes into the request's
// method, path, Accept-Language, Authorization, Cookie and ?token= value,
// then every pure rule the server applies to them; the same bytes as a
// listen address from the settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorel::web;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (std::string_view rest = input; parts.size() < 6;) {
        const std::size_t nul = rest.find('\0');
        parts.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    parts.resize(6);
    const int lang = LanguageFromAcceptLanguage(parts[2]);
    if (lang < 0 || lang > 2) __builtin_trap();
    const std::string query(parts[5]);
    const PresentedToken token = PresentedTokenOf(parts[3], parts[5].empty() ? nullptr : &query, parts[4]);
    // What a request presents is a part of what it sent.
    if (token.source != TokenSource::None && input.find(token.value) == std::string_view::npos) __builtin_trap();
    if (SameSecret(token.value, parts[1]) != (token.value == parts[1])) __builtin_trap();
    const Verdict verdict = CheckRequest({parts[0], parts.size(), input.size(), !parts[4].empty()}, RequestLimits{});
    if (verdict == Verdict::Ok && parts[0] != "GET" && parts[0] != "HEAD") __builtin_trap();
    (void)RouteOf(parts[1]);
    std::string error;
    if (const auto address = ParseListen(input, lang, &error)) {
        if (address->host.empty()) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
