// The site page's pure rules as tables: the browser's language, the listen
// address, where a token comes from, the request bounds; the page's texts
// complete for what its HTML and script ask.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/languages.h"
#include "web/assets.h"
#include "web/http_rules.h"
#include "web/page_texts.h"

using namespace quorel::web;

TEST(WebRules, AcceptLanguagePicksTheHighestQOfOurThree)
{
    const struct {
        const char* header;
        int lang;
    } cases[] = {
        {"", LANGUAGE_ENGLISH},
        {"de", LANGUAGE_GERMAN},
        {"DE-at", LANGUAGE_GERMAN},
        {"fr-CH, fr;q=0.9, en;q=0.8, de;q=0.7, *;q=0.5", LANGUAGE_FRENCH},
        {"en;q=0.5, de;q=0.8", LANGUAGE_GERMAN},
        {"en, de", LANGUAGE_ENGLISH},                      // a tie: the first listed
        {"de;q=0.500, fr;q=0.5", LANGUAGE_GERMAN},
        {"de;q=0, fr;q=0.1", LANGUAGE_FRENCH},             // q=0 refuses German
        {"de;q=0", LANGUAGE_ENGLISH},
        {"ja, es;q=0.9", LANGUAGE_ENGLISH},
        {"ja, *;q=0.1, fr;q=0.05", LANGUAGE_ENGLISH},      // "*" stands for English
        {"fr;q=abc, de;q=0.3", LANGUAGE_GERMAN},           // a malformed q drops its range
        {"fr;q=1.5, de;q=0.2", LANGUAGE_GERMAN},
        {"fr;level=1, de;q=0.2", LANGUAGE_GERMAN},         // only q is a weight
        {",,;;=, ;q=", LANGUAGE_ENGLISH},
        {" fr ; q=0.7 ,de;Q=0.6", LANGUAGE_FRENCH},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageFromAcceptLanguage(c.header), c.lang) << c.header;
    // Only the first ranges are weighed: a long header cannot make it work for long.
    std::string many;
    for (int i = 0; i < 100; ++i) many += "xx, ";
    EXPECT_EQ(LanguageFromAcceptLanguage(many + "de"), LANGUAGE_ENGLISH);
}

TEST(WebRules, ListenAddresses)
{
    const struct {
        const char* text;
        bool ok;
        const char* host;
        bool ipv6;
        unsigned port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8470", true, "127.0.0.1", false, 8470, true},
        {"127.8.9.1:1", true, "127.8.9.1", false, 1, true},
        {"0.0.0.0:80", true, "0.0.0.0", false, 80, false},
        {"192.168.1.20:65535", true, "192.168.1.20", false, 65535, false},
        {"[::1]:8470", true, "::1", true, 8470, true},
        {"[::]:0", true, "::", true, 0, false},
        {"", false, "", false, 0, false},
        {"localhost:8470", false, "", false, 0, false},
        {"127.0.0.1", false, "", false, 0, false},
        {"127.0.0.1:", false, "", false, 0, false},
        {"127.0.0.1:65536", false, "", false, 0, false},
        {"127.0.0.1:-1", false, "", false, 0, false},
        {"127.0.0.1:80a", false, "", false, 0, false},
        {"127.0.0.1:000080", false, "", false, 0, false},
        {"::1:8470", false, "", false, 0, false},
        {"[::1]8470", false, "", false, 0, false},
        {"[::1:8470", false, "", false, 0, false},
        {"[127.0.0.1]:80", false, "", false, 0, false},
        {"[]:80", false, "", false, 0, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto a = ParseListen(c.text, LANGUAGE_ENGLISH, &error);
        ASSERT_EQ(a.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_TRUE(!error.empty() && error.find(c.text) != std::string::npos) << c.text << ": " << error;
            continue;
        }
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->ipv6, c.ipv6) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
        EXPECT_EQ(a->loopback, c.loopback) << c.text;
    }
    std::string error;
    EXPECT_FALSE(ParseListen("host\n:1", LANGUAGE_GERMAN, &error));
    EXPECT_NE(error.find("ADRESSE:PORT"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "the bad value is shown without its control characters";
}

TEST(WebRules, TheTokenAPresentsAndWhereFrom)
{
    const std::string query = "from-the-query";
    const struct {
        const char* authorization;
        const std::string* query;
        const char* cookie;
        TokenSource source;
        const char* value;
    } cases[] = {
        {"Bearer abc123", &query, "quorel_site=c", TokenSource::Header, "abc123"},
        {"bearer  abc123 ", nullptr, "", TokenSource::Header, "abc123"},
        {"Basic dXNlcjpwdw==", &query, "quorel_site=c", TokenSource::None, ""},  // another scheme: nothing
        {"Bearer", nullptr, "", TokenSource::None, ""},
        {"", &query, "quorel_site=c", TokenSource::Query, "from-the-query"},
        {"", nullptr, "a=b; quorel_site=cookie-value; c=d", TokenSource::Cookie, "cookie-value"},
        {"", nullptr, "xquorel_site=1; quorel_sitex=2", TokenSource::None, ""},
        {"", nullptr, "quorel_site=", TokenSource::None, ""},
        {"", nullptr, "", TokenSource::None, ""},
    };
    for (const auto& c : cases) {
        const PresentedToken p = PresentedTokenOf(c.authorization, c.query, c.cookie);
        EXPECT_EQ(p.source, c.source) << c.authorization << " | " << c.cookie;
        EXPECT_EQ(p.value, c.value) << c.authorization << " | " << c.cookie;
    }
    EXPECT_TRUE(SameSecret("", ""));
    EXPECT_TRUE(SameSecret("s3cret-token", "s3cret-token"));
    EXPECT_FALSE(SameSecret("s3cret-token", "s3cret-tokeN"));
    EXPECT_FALSE(SameSecret("s3cret-token", "s3cret-token "));
    EXPECT_FALSE(SameSecret("", "x"));
}

TEST(WebRules, RequestBoundsAndRoutes)
{
    const RequestLimits limits;  // 48 headers, 8 KiB
    const struct {
        const char* method;
        std::size_t headers;
        std::size_t bytes;
        bool body;
        Verdict verdict;
    } cases[] = {
        {"GET", 10, 600, false, Verdict::Ok},
        {"HEAD", 48, 8192, false, Verdict::Ok},
        {"GET", 49, 600, false, Verdict::HeadersTooLarge},
        {"GET", 10, 8193, false, Verdict::HeadersTooLarge},
        {"GET", 10, 600, true, Verdict::BodyRefused},
        {"POST", 10, 600, false, Verdict::MethodNotAllowed},
        {"get", 10, 600, false, Verdict::MethodNotAllowed},
        {"OPTIONS", 1, 10, false, Verdict::MethodNotAllowed},
        {"PUT", 100, 100000, true, Verdict::MethodNotAllowed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckRequest({c.method, c.headers, c.bytes, c.body}, limits), c.verdict) << c.method << c.headers;
    EXPECT_EQ(StatusOf(Verdict::MethodNotAllowed), 405u);
    EXPECT_EQ(StatusOf(Verdict::HeadersTooLarge), 431u);
    EXPECT_EQ(StatusOf(Verdict::BodyRefused), 413u);

    EXPECT_EQ(RouteOf("/"), Route::Page);
    EXPECT_EQ(RouteOf("/api/events"), Route::Events);
    EXPECT_EQ(RouteOf("/metrics"), Route::Metrics);
    for (const char* unknown : {"", "/api/status/", "/API/status", "/../metrics", "//", "/site.js.map"})
        EXPECT_EQ(RouteOf(unknown), Route::Unknown) << unknown;
}

// Every text the page's HTML and script ask for exists in the three
// languages; what comes from outside the texts is escaped.
TEST(WebTexts, ThePageAsksOnlyForTextsThatExist)
{
    for (int lang = 0; lang < LANGUAGE_COUNT; ++lang) {
        const std::string page = FillPage(assets::kIndexHtml, lang);
        EXPECT_EQ(page.find("{{"), std::string::npos) << "an unknown text in index.html, language " << lang;
        EXPECT_NE(page.find(lang == 0 ? "lang=\"de\"" : lang == 1 ? "lang=\"en\"" : "lang=\"fr\""), std::string::npos);
    }
    const std::string js(assets::kSiteJs);
    const std::regex call(R"(\bt\('([A-Za-z0-9.]+)'\s*[,)])");
    std::set<std::string> keys;
    for (auto it = std::sregex_iterator(js.begin(), js.end(), call); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    for (const char* prefix : {"level0", "level1", "level2", "point0", "point7", "statusOnline", "statusLastWill",
                               "statusNeverHeard", "statusOffline", "linkConnected", "linkLost", "linkClosed",
                               "coming", "passing", "leaving", "still", "over", "alarm.fieldHigh", "alarm.discharge"})
        keys.insert(prefix);  // built from the data: level + n, point + n, status + value, the motion
    EXPECT_GT(keys.size(), 40u);
    for (const std::string& key : keys)
        for (int lang = 0; lang < LANGUAGE_COUNT; ++lang) {
            const char* text = PageText(key, lang);
            ASSERT_NE(text, nullptr) << key;
            EXPECT_NE(std::string(text), "") << key;
        }
    EXPECT_STREQ(PageText("level2", LANGUAGE_FRENCH), "Alerte");
    EXPECT_EQ(PageText("no such key", LANGUAGE_ENGLISH), nullptr);
    EXPECT_EQ(FillPage("<p>{{nokey}} {{lang}}</p>", LANGUAGE_FRENCH), "<p>{{nokey}} fr</p>");
    const std::string json = PageTextsJson(LANGUAGE_ENGLISH);
    EXPECT_EQ(json.find('<'), std::string::npos) << "'<' must not end the data block";
    EXPECT_NE(json.find("\"alarm.discharge\":\"Discharge\""), std::string::npos);
}
