// The engine behind HttpClient: connections, redirects, stops, TLS trust,
// body caps and requests refused before any connection.
#include "net/http.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "base/process.hpp"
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

// The engine threads ("qm-http") of this process.
int engine_threads() {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "qm-http") ++n;
    }
    return n;
}

// The last copy of a client may go inside a completion callback, on the
// engine thread itself: the engine lives on until its loop has returned (a
// sanitizer build sees any read of it after that), ends the transfers still
// running with "cancelled", and its thread ends.
TEST(HttpClient, TheLastClientMayBeDroppedInsideACallback) {
    MockHttps mock;
    auto gate = std::make_shared<Gate>();
    mock.serve(kLib + "/held", {.body = "late", .gate = gate});
    // Answered only once the callback below holds the last client copy.
    auto quick_gate = std::make_shared<Gate>();
    mock.serve(kLib + "/quick", {.body = "now", .gate = quick_gate});
    const int before = engine_threads();
    std::optional<HttpClient> client = mock.client();

    std::promise<Result<HttpResponse>> held;
    client->start({.request = {.url = kLib + "/held"},
                   .on_done = [&](Result<HttpResponse> r) { held.set_value(std::move(r)); }});
    ASSERT_TRUE(mock.wait_for_requests(kLib + "/held", 1));
    std::promise<std::string> quick;
    client->start({.request = {.url = kLib + "/quick"},
                   .on_done = [&, last = *client](Result<HttpResponse> r) {
                       quick.set_value(r ? r->body : r.error().text());
                   }});
    client.reset();  // the callback above holds the last copy
    quick_gate->open();

    auto quick_done = quick.get_future();
    ASSERT_EQ(quick_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(quick_done.get(), "now");
    auto held_done = held.get_future();
    ASSERT_EQ(held_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto result = held_done.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), kCancelled);
    EXPECT_FALSE(gate->is_open());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine_threads() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(engine_threads(), before);
    gate->open();
}

// What the child of the test below sees of its engine thread.
std::atomic<bool> exiting{false};       // the child's exit has begun
std::atomic<bool> in_callback{false};   // the engine thread holds in its last callback
std::atomic<bool> engine_ended{false};  // the engine thread has returned
std::atomic<bool> give_up{false};       // the child failed: let the callback go

// Made on the engine thread; it goes when the thread returns, after the
// thread's last step.
struct OnEngineThreadEnd {
    ~OnEngineThreadEnd() { engine_ended = true; }
};

// Made before main, so the exit destroys it after everything any engine set
// up: by then the child's engine thread must have ended.
struct CheckAtExit {
    bool armed = false;  // in the child only
    ~CheckAtExit() {
        if (!armed || engine_ended) return;
        std::fputs("an engine thread outlives the exit\n", stderr);
        std::_Exit(4);
    }
} check_at_exit;

void exit_begins() {
    exiting = true;
    exiting.notify_all();
}

// The system call thread `tid` of this process is blocked in, as
// /proc/self/task/<tid>/syscall shows it: the number and the first argument.
// Read without allocating or taking a lock, so that it cannot wait for the
// thread it looks at.
std::optional<std::pair<long, std::uintptr_t>> blocked_in(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[256];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    text[n] = 0;
    char* rest = nullptr;
    const long number = std::strtol(text, &rest, 10);
    if (rest == text || number < 0) return std::nullopt;  // "running" or "-1 ...": in no system call
    return std::pair{number, static_cast<std::uintptr_t>(std::strtoull(rest, nullptr, 16))};
}

// Whether thread `tid` waits for the calling thread to end: a join sleeps on
// a futex inside the calling thread's own descriptor (its thread id field).
bool waits_for_me(pid_t tid) {
    auto call = blocked_in(tid);
    const auto me = reinterpret_cast<std::uintptr_t>(pthread_self());
    return call && call->first == SYS_futex && call->second >= me && call->second < me + 4096;
}

// The child: drops the last client inside a callback while a second request
// is held, so that the engine thread ends that request inside its loop's
// last round. The callback that receives it returns only once the exiting
// main thread waits for the engine thread: an exit that waits lets it go at
// once; an exit that does not runs to its end with the thread still inside,
// and the check at exit finds it there, whatever the timing.
int let_go_of_the_engine_and_exit() {
    check_at_exit.armed = true;
    const pid_t main_thread = ::gettid();
    // A child that fails lets the held callback go before it returns.
    auto failed = [](int code) {
        give_up = true;
        exit_begins();
        return code;
    };
    MockHttps mock;
    auto gate = std::make_shared<Gate>();
    mock.serve(kLib + "/held", {.body = "late", .gate = gate});
    // Answered only once the callback below holds the last client copy.
    auto quick_gate = std::make_shared<Gate>();
    mock.serve(kLib + "/quick", {.body = "now", .gate = quick_gate});
    std::optional<HttpClient> client = mock.client();
    client->start({.request = {.url = kLib + "/held"}, .on_done = [main_thread](Result<HttpResponse>) {
                       static thread_local OnEngineThreadEnd on_end;
                       in_callback = true;
                       in_callback.notify_all();
                       exiting.wait(false);
                       // The gate: the exiting main thread waits for this one.
                       while (!give_up && !waits_for_me(main_thread)) sched_yield();
                   }});
    if (!mock.wait_for_requests(kLib + "/held", 1)) return failed(2);
    std::promise<void> quick;
    // The connection closes with the reply: the engine would keep it open
    // until its thread ends, and the service's end would wait for it.
    client->start({.request = {.url = kLib + "/quick", .headers = {{"Connection", "close"}}},
                   .on_done = [&, last = *client](Result<HttpResponse>) { quick.set_value(); }});
    client.reset();  // the callback above holds the last copy
    quick_gate->open();
    if (quick.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) return failed(3);
    // The engine was let go before its loop cancels the held request, so
    // its thread is on its way out before the exit begins.
    in_callback.wait(false);
    // The service may now answer the cancelled request into its closed
    // connection and end.
    gate->open();
    std::atexit(exit_begins);
    return 0;
}

// Set in the environment of the child of the test below.
constexpr const char* kExitChild = "QM_TEST_EXIT_CHILD";

// A program that exits while an engine let go inside a callback is still
// ending waits for that engine thread: a sanitizer build sees no use of
// freed memory, no leak, and the exit ends.
TEST(HttpClient, ExitWaitsForAnEngineLetGoInsideACallback) {
    if (std::getenv(kExitChild)) std::exit(let_go_of_the_engine_and_exit());
    // The child sees its exit wait through the system call its main thread
    // is blocked in.
    ASSERT_TRUE(blocked_in(::gettid())) << "/proc/self/task/<tid>/syscall cannot be read";
    // The child is this program started afresh with only this test: a
    // forked copy would carry the retired engine threads of the tests before
    // without the threads themselves.
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string role = std::string(kExitChild) + "=1";
    char* argv[] = {const_cast<char*>("http_engine_test"), const_cast<char*>(filter.c_str()), nullptr};
    // Without this program's test settings: a shard setting could leave the
    // one test out, and the child would end well without having run it.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("GTEST_")) env.push_back(*e);
    env.push_back(const_cast<char*>(role.c_str()));
    env.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its test report is not ours; what it says on stderr is.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        ::execve("/proc/self/exe", argv, env.data());
        ::_exit(127);
    }
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    ASSERT_TRUE(pidfd);
    pollfd ended{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
    // Only a guard against a hang: the exit takes well under a second.
    if (poll(&ended, 1, 120'000) != 1) {
        kill(child, SIGKILL);
        ADD_FAILURE() << "the exit hangs";
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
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

// Requests that cannot be built fail as "builder error" without a connection.
TEST(HttpClient, BuilderErrors) {
    MockHttps mock;
    mock.serve(kLib + "/s", {.body = "b"});
    HttpClient client = mock.client();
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
        // The scheme is what precedes the first ":", slashes or not.
        {{.url = "https:/libraries.minecraft.net/x"}, "builder error: invalid URL"},
        {{.url = "HTTPS:libraries.minecraft.net/x"}, "builder error: invalid URL"},
        {{.url = "ftp:https://libraries.minecraft.net/x"},
         "builder error for url (ftp:https://libraries.minecraft.net/x): URL scheme is not allowed"},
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
    EXPECT_TRUE(mock.requests().empty());
    // A tab and bytes above 0x7f are fine in a header value.
    auto fine = client.send({.url = kLib + "/s?c=200", .headers = {{"x-thing", "a\tb\xc3\xa9"}}}, {});
    EXPECT_TRUE(fine) << fine.error().text();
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

// Around a header's value HTTP allows optional white space, which is space
// and tab only: other control characters stay part of the value.
TEST(HttpClient, HeaderValuesLoseOnlySpacesAndTabsAtTheirEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"v", "v"},
        {"  v  ", "v"},
        {"\tv\t", "v"},
        {" \t v w \t ", "v w"},
        {"\x0bv\x0b", "\x0bv\x0b"},
        {"\x0cv\x0c", "\x0cv\x0c"},
        {"\xc2\xa0v\xc2\xa0", "\xc2\xa0v\xc2\xa0"},
        {"", ""},
    };
    MockHttps mock;
    HttpHeaders sent;
    for (std::size_t i = 0; i < std::size(cases); ++i) sent.emplace_back("x-case-" + std::to_string(i), cases[i].first);
    mock.serve(kLib + "/h", {.body = "b", .headers = sent});
    auto r = mock.client().send({.url = kLib + "/h"}, {});
    ASSERT_TRUE(r) << r.error().text();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(r->header("x-case-" + std::to_string(i)), cases[i].second) << i;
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

}  // namespace
}  // namespace quillomere
