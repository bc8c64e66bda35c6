#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/text.hpp"
#include "net/hosts.hpp"

namespace quillomere {
namespace {

TEST(OpenUrl, OnlyPlainHttpsLinksAreAllowed) {
    const std::string base = "https://example.com/";
    const std::pair<std::string, bool> cases[] = {
        {"https://modrinth.com/mod/sodium", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"https://example.com:8443/a?b=c#d", true},
        {"https://user@example.com/", true},
        {"https://[::1]/", true},
        {base + std::string(2000 - base.size(), 'a'), true},
        {base + std::string(2001 - base.size(), 'a'), false},
        {"http://example.com/", false},
        {"mailto:someone@example.com", false},
        {"/relative/path", false},
        {"example.com", false},
        {"https://", false},
        {"https:///path", true},  // slashes after a special scheme are skipped: host "path"
        {"https://exa mple.com/", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a\nb", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xc2\x85", false},      // U+0085
        {"https://example.com/\xc2\xa0", false},      // no-break space
        {"https://example.com/\xe3\x80\x80", false},  // ideographic space
        {"https://example.com/\xe2\x80\x8a", false},  // hair space
        {"https://example.com/\xff", false},
        {"https://example.com:99999/", false},
        {"https://exa<mple.com/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://example.com/ü", true},
        // Hosts as a URL parser reads them.
        {"https://ex%41mple.com/", true},
        {"https://ex%zzmple.com/", false},
        {"https://ex%2Fmple.com/", false},  // an escaped "/" is still forbidden
        {"https://1.2.3.4/", true},
        {"https://0x7f.1/", true},
        {"https://1.2.3.4.5/", false},
        {"https://256.1.1.1/", false},
        {"https://1.2.3.256/", false},
        {"https://1.2.3.4./", true},
        {"https://example.0x/", false},  // "0x" alone is a number, so the host must be an address
        {"https://a.b.09/", false},     // ends in a number that is no valid octal
        {"https://v1.example/", true},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(open_url_allowed(url), ok) << url;
}

// The strict parser of the HTTP client and the browser-style split read the
// same host out of every URL the strict one accepts.
TEST(UrlHosts, TheStrictParserNeverReadsAnotherHostThanTheBrowserSplit) {
    const char* urls[] = {
        "https://cdn.modrinth.com/x",     "HTTPS://CDN.Modrinth.COM:443/x", "https://a.b:8443?q#f",
        "https://[::1]:8443/x",           "http://a.b:80",                  "https://a.b#x@evil.com",
        "https://a.b?x@evil.com",         "https://a.b\\@evil.com/",        "https://user@evil.com@a.b/",
        "https:/\\a.b/",                  "https:///a.b/",                  "https://a.b:1:2/",
        "https://a%2eb/",                 "https://[::1/",                  "https://[::1]x/",
    };
    for (std::string_view url : urls) {
        auto strict = parse_url_host(url);
        if (!strict) continue;
        auto split = split_url(url);
        ASSERT_TRUE(split) << url;
        EXPECT_EQ(ascii_lower(split->host), strict->host) << url;
    }
}

}  // namespace
}  // namespace quillomere
