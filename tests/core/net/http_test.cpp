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
        auto r = client.send({.url = url}, {});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().root(), "URL scheme is not allowed") << url;
    }
    EXPECT_TRUE(mock.requests().empty());
    // The scheme's letter case does not matter to a URL parser.
    auto upper = client.get_text("HTTPS://libraries.minecraft.net/x", {}, {});
    ASSERT_TRUE(upper) << upper.error().text();
    EXPECT_EQ(*upper, "never");
}

TEST(HttpClient, SendsUserAgentOnEveryRequestIncludingRedirects) {
    MockHttps mock;
    mock.serve(kLib + "/start", {.status = 302, .headers = {{"Location", kCdn + "/moved"}}});
    mock.serve(kCdn + "/moved", {.status = 301, .headers = {{"Location", "/final"}}});
    mock.serve(kCdn + "/final", {.body = "done"});
    auto r = mock.client().send({.url = kLib + "/start"}, {});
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
    auto ten = client.get_text(kLib + "/r?n=10", {}, {});
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_EQ(*ten, "end");
    EXPECT_EQ(mock.count(kLib + "/r"), 11u);

    auto eleven = client.get_text(kLib + "/r?n=11", {}, {});
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error().root(), "too many redirects");
    EXPECT_EQ(mock.count(kLib + "/r"), 11u + 11u);  // the 11th Location is never fetched
}

TEST(HttpClient, RefusesRedirectToPlainHttp) {
    MockHttps mock;
    mock.serve(kLib + "/a", {.status = 302, .headers = {{"Location", "http://libraries.minecraft.net/b"}}});
    auto r = mock.client().send({.url = kLib + "/a"}, {});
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
    ASSERT_TRUE(client.get_text(api + "/same", secrets, {}));
    ASSERT_TRUE(client.get_text(api + "/other", secrets, {}));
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

    auto missing = client.get_text(kLib + "/missing", {}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "HTTP status client error (404 Not Found) for url (" + kLib + "/missing)");
    auto teapot = client.get_text(kLib + "/teapot", {}, {});
    ASSERT_FALSE(teapot);
    EXPECT_EQ(teapot.error().text(), "HTTP status client error (418 I'm a teapot) for url (" + kLib + "/teapot)");
    // send itself treats every status as an answer.
    auto raw = client.send({.url = kLib + "/missing"}, {});
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 404);
    EXPECT_EQ(raw->body, "nope");

    auto json = client.get_json(kLib + "/json", {}, {});
    ASSERT_TRUE(json) << json.error().text();
    EXPECT_TRUE(json->is_object());
    auto bad = client.get_json(kLib + "/bad-json", {}, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain.back(), "error decoding response body");
    EXPECT_EQ(bad.error().chain.size(), 2u);  // the JSON reader's message is the cause

    auto post = client.send({.method = "POST",
                             .url = kLib + "/echo",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = R"({"k":1})"},
                            {});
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
    auto all = client.send_streamed({.url = kLib + "/big"}, {}, [&](std::string_view c) {
        seen += c.size();
        return true;
    }, {});
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(seen, big.size());
    EXPECT_TRUE(all->body.empty());

    auto cut = client.send_streamed({.url = kLib + "/big"}, {}, [](std::string_view) { return false; }, {});
    EXPECT_FALSE(cut);
}

TEST(HttpClient, BrokenBodyIsAnError) {
    MockHttps mock;
    mock.serve(kLib + "/cut", {.body = std::string(100000, 'y'), .cut_after = 1000});
    EXPECT_FALSE(mock.client().get_text(kLib + "/cut", {}, {}));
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
                auto r = copy.get_text(kLib + path, {}, {});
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
    auto refused = plain->get_text(kLib + "/x", {}, {});
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(mock.requests().empty());

    EXPECT_TRUE(build_http_client());
    TransportOverride bad = mock.transport();
    bad.extra_ca_pem = "not a certificate";
    EXPECT_FALSE(build_http_client_for_tests(bad));
}

// Status errors for 400 to 599 name the class, code and reason; requests
// that cannot be built fail as "builder error" without a connection.
TEST(HttpClient, StatusTextsAndBuilderErrors) {
    MockHttps mock;
    mock.route(kLib + "/s", [](const RecordedRequest& r) {
        int status = std::atoi(r.path.substr(r.path.find('=') + 1).c_str());
        return Reply{.status = status, .body = status == 204 || status == 304 ? "" : "b"};
    });
    HttpClient client = mock.client();
    struct StatusCase {
        int status;
        const char* text;  // nothing: the body is returned
    };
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
    EXPECT_EQ(mock.requests().size(), std::size(statuses));

    struct BuildCase {
        HttpRequest request;
        const char* text;
    };
    const BuildCase unbuildable[] = {
        {{.url = "https://libraries.minecraft.net/a b"}, "builder error: invalid URL"},
        {{.url = std::string("https://libraries.minecraft.net/a\0b", 35)}, "builder error: invalid URL"},
        {{.url = "https://libraries.minecraft.net/a\nb"}, "builder error: invalid URL"},
        {{.url = "https://user@libraries.minecraft.net/x"}, "builder error: invalid URL"},
        {{.url = "https://"}, "builder error: invalid URL"},
        {{.url = "https://libraries.minecraft.net:99999/x"}, "builder error: invalid URL"},
        {{.url = "http://libraries.minecraft.net/x"},
         "builder error for url (http://libraries.minecraft.net/x): URL scheme is not allowed"},
        {{.url = kLib + "/x", .headers = {{"x-api-key", "key\n"}}}, "builder error: invalid value of header x-api-key"},
        {{.url = kLib + "/x", .headers = {{"x-api-key", std::string("k\0y", 3)}}},
         "builder error: invalid value of header x-api-key"},
        {{.url = kLib + "/x", .headers = {{"Bad Name", "v"}}}, "builder error: invalid header name"},
        {{.method = "GET /", .url = kLib + "/x"}, "builder error: invalid HTTP method"},
    };
    for (const auto& c : unbuildable) {
        auto r = client.send(c.request, {});
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
    // The request log proves that none of them reached the service.
    EXPECT_EQ(mock.requests().size(), std::size(statuses));
    // A tab and bytes above 0x7f are fine in a header value.
    auto fine = client.send({.url = kLib + "/s?c=200", .headers = {{"x-thing", "a\tb\xc3\xa9"}}}, {});
    EXPECT_TRUE(fine) << fine.error().text();
}

TEST(HttpClient, QueryFormAndJsonBodies) {
    struct Case {
        FormPairs pairs;
        const char* encoded;
    };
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
    plain.query({{"a", "1 2"}}).query({{"b", "3"}});
    EXPECT_EQ(plain.url, kLib + "/p?a=1+2&b=3");
    HttpRequest fragment{.url = kLib + "/p?x=1#top"};
    fragment.query({{"y", "2"}});
    EXPECT_EQ(fragment.url, kLib + "/p?x=1&y=2#top");

    MockHttps mock;
    mock.route(kLib + "/echo", [](const RecordedRequest& r) {
        return Reply{.body = r.method + " " + r.path + " " + r.header("content-type").value_or("-") + " " + r.body};
    });
    HttpClient client = mock.client();
    HttpRequest form{.url = kLib + "/echo", .headers = {{"content-type", "text/plain"}}};
    form.query({{"q", "a b"}}).form({{"code", "x y&z"}, {"grant_type", "authorization_code"}});
    auto sent = client.send(form, {});
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->body, "POST /echo?q=a+b application/x-www-form-urlencoded code=x+y%26z&grant_type=authorization_code");

    HttpRequest json{.url = kLib + "/echo"};
    json.json(nlohmann::ordered_json{{"b", 1}, {"a", {"x", "y"}}});
    sent = client.send(json, {});
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->body, R"(POST /echo application/json {"b":1,"a":["x","y"]})");
}

TEST(HttpClient, BodiesReadIntoMemoryAreCapped) {
    MockHttps mock;
    mock.serve(kLib + "/ten", {.body = std::string(10, 'x')});
    HttpClient client = mock.client();
    auto fits = client.send({.url = kLib + "/ten", .max_body = 10}, {});
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(fits->body.size(), 10u);
    auto over = client.send({.url = kLib + "/ten", .max_body = 9}, {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "error decoding response body: body is larger than 9 bytes");
    // A streamed body is the caller's to count.
    std::size_t seen = 0;
    auto streamed = client.send_streamed({.url = kLib + "/ten", .max_body = 9}, {}, [&](std::string_view c) {
        seen += c.size();
        return true;
    }, {});
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(seen, 10u);
    EXPECT_EQ(kJsonBodyCap, 64u << 20);
    EXPECT_EQ(kSkinImageCap, 1u << 20);
}

TEST(HttpClient, StreamedResponseShowsItsHeadBeforeTheBody) {
    MockHttps mock;
    mock.serve(kLib + "/big", {.status = 200, .body = std::string(300000, 'z'), .headers = {{"X-Thing", "7"}}});
    HttpClient client = mock.client();
    std::optional<HttpResponse> head;
    bool body_seen = false;
    auto refused = client.send_streamed(
        {.url = kLib + "/big"},
        [&](const HttpResponse& h) {
            head = h;
            return false;  // e.g. an announced size too large
        },
        [&](std::string_view) {
            body_seen = true;
            return true;
        },
        {});
    EXPECT_FALSE(refused);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->content_length(), 300000u);
    EXPECT_EQ(head->header("x-thing"), "7");
    EXPECT_FALSE(body_seen);
}

TEST(HttpClient, RedirectRules) {
    MockHttps mock;
    const std::string live = "https://login.live.com";
    const std::string xbox = "https://user.auth.xboxlive.com";
    mock.route("*/echo", [](const RecordedRequest& r) { return Reply{.body = r.method + " " + r.body}; });
    for (int code : {301, 302, 303, 307, 308}) {
        std::string n = std::to_string(code);
        mock.serve(live + "/same" + n, {.status = code, .headers = {{"Location", "/echo"}}});
        mock.serve(live + "/other" + n, {.status = code, .headers = {{"Location", xbox + "/echo"}}});
    }
    mock.serve(live + "/userinfo", {.status = 302, .headers = {{"Location", "https://a@user.auth.xboxlive.com/echo"}}});
    HttpClient client = mock.client();

    struct Case {
        std::string url;
        bool secret;
        const char* outcome;  // the body or the error text
    };
    const Case cases[] = {
        // A body with a code or token keeps its host on 307 and 308 ...
        {live + "/same307", true, "POST t=1"},
        {live + "/same308", true, "POST t=1"},
        {live + "/other307", true,
         "error following redirect for url (https://user.auth.xboxlive.com/echo): a body with credentials is not sent "
         "to another host"},
        {live + "/other308", true,
         "error following redirect for url (https://user.auth.xboxlive.com/echo): a body with credentials is not sent "
         "to another host"},
        // ... while other bodies follow, and 301, 302 and 303 turn into a GET without body.
        {live + "/other307", false, "POST t=1"},
        {live + "/other301", true, "GET "},
        {live + "/other302", true, "GET "},
        {live + "/other303", true, "GET "},
        // User information in a redirect target is refused like anywhere else.
        {live + "/userinfo", false, "error following redirect for url (https://login.live.com/userinfo): redirect to an invalid URL"},
    };
    for (const auto& c : cases) {
        HttpRequest request{.url = c.url, .secret_body = c.secret};
        request.form({{"t", "1"}});
        auto r = client.send(request, {});
        if (r)
            EXPECT_EQ(r->body, c.outcome) << c.url;
        else
            EXPECT_EQ(r.error().text(), c.outcome) << c.url;
    }
    // The refused targets were never asked.
    std::size_t to_xbox = 0;
    for (const auto& req : mock.requests()) to_xbox += req.host == "user.auth.xboxlive.com";
    EXPECT_EQ(to_xbox, 4u);
}

TEST(LoopbackClient, ReachesOnlyItsOwnOriginOverPlainHttp) {
    MockHttps local(MockHttps::Scheme::http);
    MockHttps elsewhere(MockHttps::Scheme::http);
    const std::string base = local.origin();
    local.serve(base + "/latest.json", {.body = R"({"version":"9"})"});
    local.serve(base + "/moved", {.status = 302, .headers = {{"Location", "/latest.json"}}});
    local.serve(base + "/away", {.status = 302, .headers = {{"Location", elsewhere.origin() + "/x"}}});
    local.serve(base + "/named", {.status = 302, .headers = {{"Location", "http://localhost:" + std::to_string(local.port()) + "/x"}}});
    elsewhere.serve(elsewhere.origin() + "/x", {.body = "never"});

    for (const char* bad : {"https://127.0.0.1:8000/x", "http://localhost:8000/x", "http://127.0.0.2/x",
                            "http://user@127.0.0.1/x", "ftp://127.0.0.1/x", ""})
        EXPECT_FALSE(build_loopback_http_client(bad)) << bad;
    auto client = build_loopback_http_client(base + "/latest.json");
    ASSERT_TRUE(client) << client.error().text();

    auto json = client->get_json(base + "/latest.json", {}, {});
    ASSERT_TRUE(json) << json.error().text();
    auto moved = client->get_text(base + "/moved", {}, {});
    ASSERT_TRUE(moved) << moved.error().text();
    auto log = local.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].header("user-agent"), std::nullopt);  // no user agent of its own

    // No redirect leaves 127.0.0.1 and its port; no other origin is asked.
    auto away = client->get_text(base + "/away", {}, {});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().root(), "only 127.0.0.1:" + std::to_string(local.port()) + " may be reached");
    EXPECT_FALSE(client->get_text(base + "/named", {}, {}));
    auto direct = client->get_text(elsewhere.origin() + "/x", {}, {});
    ASSERT_FALSE(direct);
    EXPECT_TRUE(direct.error().text().starts_with("builder error for url (")) << direct.error().text();
    EXPECT_FALSE(client->get_text(kLib + "/x", {}, {}));
    EXPECT_TRUE(elsewhere.requests().empty());

    // The shared client still refuses plain http, loopback or not.
    MockHttps mock;
    auto shared = mock.client().get_text(base + "/latest.json", {}, {});
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().root(), "URL scheme is not allowed");
    EXPECT_EQ(local.requests().size(), 5u);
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
