#include "net/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "net/hosts.hpp"
#include "mock_https.hpp"

namespace quillomere {
namespace {

using test::Gate;
using test::MockHttps;
using test::RecordedRequest;
using test::Reply;

const std::string kLib = "https://libraries.minecraft.net";
const std::string kCdn = "https://cdn.modrinth.com";

TEST(HttpClient, RefusesOtherSchemesBeforeConnecting) {
    MockHttps mock;
    mock.serve("*/x", {.body = "never"});
    HttpClient client = mock.client();
    for (std::string url : {"http://libraries.minecraft.net/x", "ftp://libraries.minecraft.net/x",
                            "libraries.minecraft.net/x", "file:///etc/passwd"}) {
        auto r = client.send({.url = url});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().root(), "URL scheme is not allowed") << url;
    }
    EXPECT_TRUE(mock.requests().empty());
    // The scheme's letter case does not matter to a URL parser.
    auto upper = client.get_text("HTTPS://libraries.minecraft.net/x");
    ASSERT_TRUE(upper) << upper.error().text();
    EXPECT_EQ(*upper, "never");
}

TEST(HttpClient, SendsUserAgentOnEveryRequestIncludingRedirects) {
    MockHttps mock;
    mock.serve(kLib + "/start", {.status = 302, .headers = {{"Location", kCdn + "/moved"}}});
    mock.serve(kCdn + "/moved", {.status = 301, .headers = {{"Location", "/final"}}});
    mock.serve(kCdn + "/final", {.body = "done"});
    auto r = mock.client().send({.url = kLib + "/start"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "done");
    EXPECT_EQ(r->url, kCdn + "/final");
    auto log = mock.requests();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& req : log) {
        EXPECT_EQ(req.header("user-agent"), "pimvaro/quillomere/0.17.6") << req.path;
        EXPECT_EQ(req.header("accept-encoding"), std::nullopt);
    }
    EXPECT_EQ(log[1].host, "cdn.modrinth.com");
}

// A chain /r/<n> -> /r/<n-1> -> ... -> /r/0 answering 200.
void serve_chain(MockHttps& mock) {
    mock.route("*/r", [](const RecordedRequest& req) {
        int n = std::atoi(req.path.substr(req.path.find('=') + 1).c_str());
        if (n == 0) return Reply{.body = "end"};
        return Reply{.status = 307, .headers = {{"Location", "/r?n=" + std::to_string(n - 1)}}};
    });
}

TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
    MockHttps mock;
    serve_chain(mock);
    HttpClient client = mock.client();
    auto ten = client.get_text(kLib + "/r?n=10");
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_EQ(*ten, "end");
    EXPECT_EQ(mock.count(kLib + "/r"), 11u);

    auto eleven = client.get_text(kLib + "/r?n=11");
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().root(), "too many redirects");
    EXPECT_EQ(mock.count(kLib + "/r"), 11u + 11u);  // the 11th Location is never fetched
}

TEST(HttpClient, RefusesRedirectToPlainHttp) {
    MockHttps mock;
    mock.serve(kLib + "/a", {.status = 302, .headers = {{"Location", "http://libraries.minecraft.net/b"}}});
    auto r = mock.client().send({.url = kLib + "/a"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "error following redirect for url (http://libraries.minecraft.net/b): URL scheme is not allowed");
    EXPECT_EQ(mock.requests().size(), 1u);
}

TEST(HttpClient, SecretHeadersDoNotFollowARedirectToAnotherHost) {
    MockHttps mock;
    const std::string api = "https://api.curseforge.com";
    mock.serve(api + "/same", {.status = 302, .headers = {{"Location", api + "/same2"}}});
    mock.serve(api + "/same2", {.body = "ok"});
    mock.serve(api + "/other", {.status = 302, .headers = {{"Location", "https://edge.forgecdn.net/f"}}});
    mock.serve("https://edge.forgecdn.net/f", {.body = "ok"});
    HttpClient client = mock.client();
    HttpHeaders secrets = {{"x-api-key", "k"}, {"Authorization", "Bearer t"}, {"Accept", "application/json"}};
    ASSERT_TRUE(client.get_text(api + "/same", secrets));
    ASSERT_TRUE(client.get_text(api + "/other", secrets));
    auto log = mock.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].header("x-api-key"), "k");  // same host keeps them
    EXPECT_EQ(log[1].header("authorization"), "Bearer t");
    EXPECT_EQ(log[3].host, "edge.forgecdn.net");
    EXPECT_EQ(log[3].header("x-api-key"), std::nullopt);
    EXPECT_EQ(log[3].header("authorization"), std::nullopt);
    EXPECT_EQ(log[3].header("accept"), "application/json");
}

TEST(HttpClient, StatusHelpersAndBodies) {
    MockHttps mock;
    mock.serve(kLib + "/missing", {.status = 404, .body = "nope"});
    mock.serve(kLib + "/teapot", {.status = 418});
    mock.serve(kLib + "/json", {.body = R"({"a":[1,2]})", .content_type = "application/json"});
    mock.serve(kLib + "/bad-json", {.body = "{"});
    mock.route(kLib + "/echo", [](const RecordedRequest& r) {
        return Reply{.status = 201, .body = r.method + " " + r.header("content-type").value_or("") + " " + r.body,
                     .headers = {{"X-Thing", "1"}}};
    });
    HttpClient client = mock.client();

    auto missing = client.get_text(kLib + "/missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "HTTP status 404 Not Found for url (" + kLib + "/missing)");
    auto teapot = client.get_text(kLib + "/teapot");
    ASSERT_FALSE(teapot);
    EXPECT_EQ(teapot.error().text(), "HTTP status 418 for url (" + kLib + "/teapot)");
    // send itself treats every status as an answer.
    auto raw = client.send({.url = kLib + "/missing"});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 404);
    EXPECT_EQ(raw->body, "nope");

    auto json = client.get_json(kLib + "/json");
    ASSERT_TRUE(json) << json.error().text();
    EXPECT_TRUE(json->is_object());
    EXPECT_FALSE(client.get_json(kLib + "/bad-json"));

    auto post = client.send({.method = "POST",
                             .url = kLib + "/echo",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = R"({"k":1})"});
    ASSERT_TRUE(post) << post.error().text();
    EXPECT_EQ(post->status, 201);
    EXPECT_EQ(post->body, R"(POST application/json {"k":1})");
    EXPECT_EQ(post->header("x-thing"), "1");
    EXPECT_EQ(post->header("X-THING"), "1");
}

TEST(HttpClient, StreamsBodiesAndStopsWhenTheReceiverSaysSo) {
    MockHttps mock;
    std::string big(1 << 20, 'x');
    mock.serve(kLib + "/big", {.body = big});
    HttpClient client = mock.client();
    std::size_t seen = 0;
    auto all = client.send_streamed({.url = kLib + "/big"}, [&](std::string_view c) {
        seen += c.size();
        return true;
    });
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(seen, big.size());
    EXPECT_TRUE(all->body.empty());

    auto cut = client.send_streamed({.url = kLib + "/big"}, [](std::string_view) { return false; });
    EXPECT_FALSE(cut);
}

TEST(HttpClient, BrokenBodyIsAnError) {
    MockHttps mock;
    mock.serve(kLib + "/cut", {.body = std::string(100000, 'y'), .cut_after = 1000});
    EXPECT_FALSE(mock.client().get_text(kLib + "/cut"));
}

TEST(HttpClient, StopEndsAWaitingRequestAtOnce) {
    MockHttps mock;
    auto gate = std::make_shared<Gate>();
    mock.serve(kLib + "/held", {.body = "late", .gate = gate});
    HttpClient client = mock.client();
    std::stop_source stop;
    Result<HttpResponse> result = fail("not run");
    std::thread t([&] { result = client.send({.url = kLib + "/held"}, stop.get_token()); });
    ASSERT_TRUE(mock.wait_for_requests(kLib + "/held", 1));
    stop.request_stop();
    t.join();  // returns without the gate opening
    EXPECT_FALSE(gate->is_open());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "cancelled");
    gate->open();
}

TEST(HttpClient, ManyThreadsShareOneClient) {
    MockHttps mock;
    mock.route("*/n", [](const RecordedRequest& r) { return Reply{.body = r.path}; });
    HttpClient client = mock.client();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int j = 0; j < 10; ++j) {
                std::string path = "/n?i=" + std::to_string(i) + "&j=" + std::to_string(j);
                HttpClient copy = client;  // copies share the engine
                auto r = copy.get_text(kLib + path);
                if (r && *r == path) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 80);
}

TEST(HttpClient, TrustsOnlyCompiledInRootsAndTheTestCa) {
    MockHttps mock;
    mock.serve(kLib + "/x", {.body = "x"});
    // The test CA is not among the compiled-in roots, and the system's
    // certificate variables are not read.
    ::setenv("SSL_CERT_FILE", MockHttps::ca_file().c_str(), 1);
    TransportOverride no_ca = mock.transport();
    no_ca.extra_ca_pem.clear();
    auto plain = build_http_client_for_tests(no_ca);
    ASSERT_TRUE(plain);
    auto refused = plain->get_text(kLib + "/x");
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(mock.requests().empty());

    EXPECT_TRUE(build_http_client());
    TransportOverride bad = mock.transport();
    bad.extra_ca_pem = "not a certificate";
    EXPECT_FALSE(build_http_client_for_tests(bad));
}

// Host parsing shared by every allow-list.
TEST(UrlHost, ParsesTheHostAsCheckedByEveryAllowList) {
    struct Case {
        const char* url;
        std::optional<std::string> host;  // nothing: refused
        std::optional<std::uint16_t> port;
        const char* scheme;
    };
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
    EXPECT_EQ(parse_https_host("https://A.b/x"), "a.b");
    EXPECT_EQ(parse_https_host("http://a.b/x"), std::nullopt);
}

TEST(Hosts, TableHasNoDuplicatesAndListsEveryAllowListHost) {
    std::set<std::string_view> all(hosts::kAllHosts.begin(), hosts::kAllHosts.end());
    EXPECT_EQ(all.size(), hosts::kAllHosts.size());
    for (auto h : hosts::kDownloadHosts) EXPECT_TRUE(all.contains(h)) << h;
    for (auto h : hosts::kImageHosts) EXPECT_TRUE(all.contains(h)) << h;
    for (auto h : hosts::kMojangFileHosts) EXPECT_TRUE(all.contains(h)) << h;
    for (auto h : all) {
        EXPECT_FALSE(h.empty());
        EXPECT_EQ(parse_https_host("https://" + std::string(h) + "/"), std::string(h));
    }
}

}  // namespace
}  // namespace quillomere
