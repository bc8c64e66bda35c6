/*
 * Tests HttpClient, form encoding, URL host parsing and the host tables against a MockHttps. The
 * mock either serves a fixed Reply for a URL or runs a route callback on the RecordedRequest, and
 * mock.client() gives a client whose requests the mock answers and records. get_text and get_json
 * turn 4xx and 5xx statuses into errors that name the status class, code, reason and URL, while
 * send returns any status as a response. form_encode and HttpRequest's query, form and json
 * helpers build URLs and bodies. parse_url_host decides which URLs the allow-lists accept, and the
 * hosts test checks that each list is contained in kAllHosts.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "net/hosts.hpp"
#include "mock_https.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::RecordedRequest;
using test::Reply;

// Base URL for every mock route; each case appends its own path.
const std::string kLib = "https://libraries.minecraft.net";

TEST(HttpClient, StatusHelpersAndBodies) {
    MockHttps mock;
    mock.serve(kLib + "/missing", {.status = 404, .body = "nope"});
    mock.serve(kLib + "/teapot", {.status = 418});
    mock.serve(kLib + "/json", {.body = R"({"a":[1,2]})", .content_type = "application/json"});
    mock.serve(kLib + "/bad-json", {.body = "{"});
    // The route builds its reply from the request as the mock received it, so the test can see the
    // method, content type and body that send actually put on the wire.
    mock.route(kLib + "/echo", [](const RecordedRequest& r) {
        return Reply{.status = 201, .body = r.method + " " + r.header("content-type").value_or("") + " " + r.body,
                     .headers = {{"X-Thing", "1"}}};
    });
    HttpClient client = mock.client();

    auto missing = client.get_text(kLib + "/missing", {}, {});
    ASSERT_FALSE(missing);
    // Error text format is "HTTP status <class> (<code> <reason>) for url (<url>)".
    EXPECT_EQ(missing.error().text(), "HTTP status client error (404 Not Found) for url (" + kLib + "/missing)");
    auto teapot = client.get_text(kLib + "/teapot", {}, {});
    ASSERT_FALSE(teapot);
    EXPECT_EQ(teapot.error().text(), "HTTP status client error (418 I'm a teapot) for url (" + kLib + "/teapot)");
    // send itself treats every status as an answer.
    auto raw = client.send({.url = kLib + "/missing"}, {});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 404);
    EXPECT_EQ(raw->body, "nope");

    // A JSON content type is set here, but the bad-json route has none, so the decode failure
    // below comes from the body and not from the header.
    auto json = client.get_json(kLib + "/json", {}, {});
    ASSERT_TRUE(json) << json.error().text();
    EXPECT_TRUE(json->is_object());
    auto bad = client.get_json(kLib + "/bad-json", {}, {});
    ASSERT_FALSE(bad);
    // The chain holds exactly two entries: the JSON reader's own message and, last, this fixed
    // context text.
    EXPECT_EQ(bad.error().chain.back(), "error decoding response body");
    EXPECT_EQ(bad.error().chain.size(), 2u);  // the JSON reader's message is the cause

    auto post = client.send({.method = "POST",
                             .url = kLib + "/echo",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = R"({"k":1})"},
                            {});
    ASSERT_TRUE(post) << post.error().text();
    EXPECT_EQ(post->status, 201);
    // The request sent "Content-Type" and the route asked for "content-type", so request header
    // lookup ignores case.
    EXPECT_EQ(post->body, R"(POST application/json {"k":1})");
    // Response header lookup also ignores case: "X-Thing" is found as both "x-thing" and
    // "X-THING".
    EXPECT_EQ(post->header("x-thing"), "1");
    EXPECT_EQ(post->header("X-THING"), "1");
}

// Status errors for 400 to 599 name the class, code and reason.
TEST(HttpClient, StatusTexts) {
    MockHttps mock;
    mock.route(kLib + "/s", [](const RecordedRequest& r) {
        // The status comes from the query: "/s?c=503" gives the text after '=', which is "503", so
        // the route returns 503.
        int status = std::atoi(r.path.substr(r.path.find('=') + 1).c_str());
        // 204 and 304 get empty bodies, matching statuses that carry no content.
        return Reply{.status = status, .body = status == 204 || status == 304 ? "" : "b"};
    });
    HttpClient client = mock.client();
    struct StatusCase {
        int status;
        const char* text;  // nothing: the body is returned
    };
    // 2xx and 3xx return the body. Codes from 400 to 499 read "client error" and 500 to 599 read
    // "server error". A code with no known reason, such as 499 or 599, shows "<unknown status
    // code>".
    const StatusCase statuses[] = {
        {200, nullptr},
        {204, nullptr},
        {304, nullptr},
        {400, "HTTP status client error (400 Bad Request)"},
        {404, "HTTP status client error (404 Not Found)"},
        {429, "HTTP status client error (429 Too Many Requests)"},
        {499, "HTTP status client error (499 <unknown status code>)"},
        {500, "HTTP status server error (500 Internal Server Error)"},
        {503, "HTTP status server error (503 Service Unavailable)"},
        {599, "HTTP status server error (599 <unknown status code>)"},
    };
    for (const auto& c : statuses) {
        std::string url = kLib + "/s?c=" + std::to_string(c.status);
        auto r = client.get_text(url, {}, {});
        if (!c.text) {
            EXPECT_TRUE(r) << c.status << " " << (r ? "" : r.error().text());
            continue;
        }
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error().text(), std::string(c.text) + " for url (" + url + ")");
    }
    // One recorded request per case proves that error statuses are not retried.
    EXPECT_EQ(mock.requests().size(), std::size(statuses));
}

TEST(HttpClient, QueryFormAndJsonBodies) {
    struct Case {
        FormPairs pairs;
        const char* encoded;
    };
    // Space becomes '+', and "*-._" stay as they are while '~' becomes %7E. '+', '/', '?', '&',
    // '=' and '%' are escaped, and UTF-8 bytes and newline turn into uppercase %XX. An empty pair
    // gives "=", and no pairs give an empty string.
    const Case cases[] = {
        {{{"query", "sky block"}, {"index", "0"}}, "query=sky+block&index=0"},
        {{{"loaders", R"(["quilt","fabric"])"}}, "loaders=%5B%22quilt%22%2C%22fabric%22%5D"},
        {{{"a*-._~", "x+y/z?&=%"}}, "a*-._%7E=x%2By%2Fz%3F%26%3D%25"},
        {{{"t", "\xc3\xa9\n"}}, "t=%C3%A9%0A"},
        {{{"", ""}}, "="},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(form_encode(c.pairs), c.encoded);

    HttpRequest plain{.url = kLib + "/p"};
    // A second query call appends with '&' because the URL already has a '?'.
    plain.query({{"a", "1 2"}}).query({{"b", "3"}});
    EXPECT_EQ(plain.url, kLib + "/p?a=1+2&b=3");
    HttpRequest fragment{.url = kLib + "/p?x=1#top"};
    // New pairs go before the fragment, so "#top" stays at the end.
    fragment.query({{"y", "2"}});
    EXPECT_EQ(fragment.url, kLib + "/p?x=1&y=2#top");

    MockHttps mock;
    mock.route(kLib + "/echo", [](const RecordedRequest& r) {
        return Reply{.body = r.method + " " + r.path + " " + r.header("content-type").value_or("-") + " " + r.body};
    });
    HttpClient client = mock.client();
    HttpRequest form{.url = kLib + "/echo", .headers = {{"content-type", "text/plain"}}};
    // form switches the method to POST and replaces the earlier text/plain content type with the
    // form type. The query added first stays in the path.
    form.query({{"q", "a b"}}).form({{"code", "x y&z"}, {"grant_type", "authorization_code"}});
    auto sent = client.send(form, {});
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->body, "POST /echo?q=a+b application/x-www-form-urlencoded code=x+y%26z&grant_type=authorization_code");

    HttpRequest json{.url = kLib + "/echo"};
    // ordered_json keeps "b" before "a" in the sent text, and {"x","y"} becomes an array because
    // its items are not key/value pairs. json also makes the request a POST with the JSON content
    // type.
    json.json(nlohmann::ordered_json{{"b", 1}, {"a", {"x", "y"}}});
    sent = client.send(json, {});
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->body, R"(POST /echo application/json {"b":1,"a":["x","y"]})");
}

// Host parsing shared by every allow-list.
TEST(UrlHost, ParsesTheHostAsCheckedByEveryAllowList) {
    struct Case {
        const char* url;
        std::optional<std::string> host;  // nothing: refused
        std::optional<std::uint16_t> port;
        const char* scheme;
    };
    // Scheme and host come back lowercased. The default port (443 for https, 80 for http) and an
    // empty port after ':' give no port, while any other port is kept. Brackets stay on IPv6
    // hosts. Userinfo '@', backslashes, whitespace, percent escapes, bad or out-of-range ports, an
    // empty host and a missing "//" or scheme are all refused.
    const Case cases[] = {
        {"https://cdn.modrinth.com/data/x.jar", "cdn.modrinth.com", std::nullopt, "https"},
        {"HTTPS://CDN.Modrinth.COM/x", "cdn.modrinth.com", std::nullopt, "https"},
        {"https://cdn.modrinth.com:443/x", "cdn.modrinth.com", std::nullopt, "https"},
        {"https://cdn.modrinth.com:8443/x", "cdn.modrinth.com", 8443, "https"},
        {"http://cdn.modrinth.com:80/x", "cdn.modrinth.com", std::nullopt, "http"},
        {"http://cdn.modrinth.com:443/x", "cdn.modrinth.com", 443, "http"},
        {"https://cdn.modrinth.com", "cdn.modrinth.com", std::nullopt, "https"},
        {"https://cdn.modrinth.com?q", "cdn.modrinth.com", std::nullopt, "https"},
        {"https://cdn.modrinth.com#f", "cdn.modrinth.com", std::nullopt, "https"},
        {"https://[::1]:8080/x", "[::1]", 8080, "https"},
        {"https://cdn.modrinth.com:/x", "cdn.modrinth.com", std::nullopt, "https"},
        {"https://evil.com@cdn.modrinth.com/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com\\@evil.com/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com\\evil.com/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com /x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com/x y", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com\t/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com\n/x", std::nullopt, std::nullopt, ""},
        {"https://cdn%2emodrinth.com/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com:99999/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com:-1/x", std::nullopt, std::nullopt, ""},
        {"https://cdn.modrinth.com:44a/x", std::nullopt, std::nullopt, ""},
        {"https:///x", std::nullopt, std::nullopt, ""},
        {"https://", std::nullopt, std::nullopt, ""},
        {"https:cdn.modrinth.com/x", std::nullopt, std::nullopt, ""},
        {"cdn.modrinth.com/x", std::nullopt, std::nullopt, ""},
        {"", std::nullopt, std::nullopt, ""},
        {"://cdn.modrinth.com", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_url_host(c.url);
        if (!c.host) {
            EXPECT_FALSE(parsed) << c.url;
            continue;
        }
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(parsed->host, *c.host) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
        EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
    }
    // parse_https_host returns the lowercased host only for https URLs; http gives nullopt.
    EXPECT_EQ(parse_https_host("https://A.b/x"), "a.b");
    EXPECT_EQ(parse_https_host("http://a.b/x"), std::nullopt);
}

TEST(Hosts, TableHasNoDuplicatesAndListsEveryAllowListHost) {
    // A set drops duplicates, so equal sizes mean kAllHosts has none.
    std::set<std::string_view> all(hosts::kAllHosts.begin(), hosts::kAllHosts.end());
    EXPECT_EQ(all.size(), hosts::kAllHosts.size());
    for (auto h : hosts::kDownloadHosts) EXPECT_TRUE(all.contains(h)) << h;
    for (auto h : hosts::kImageHosts) EXPECT_TRUE(all.contains(h)) << h;
    for (auto h : hosts::kMojangFileHosts) EXPECT_TRUE(all.contains(h)) << h;
    for (auto h : all) {
        EXPECT_FALSE(h.empty());
        // Each entry comes back unchanged from parse_https_host, which means every host is stored
        // lowercase and parses as a bare host.
        EXPECT_EQ(parse_https_host("https://" + std::string(h) + "/"), std::string(h));
    }
}

}  // namespace
}  // namespace quillomere
