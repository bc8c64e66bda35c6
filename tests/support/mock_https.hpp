// Loopback HTTPS services for tests that go through the real HTTP client.
//
// How to use:
//
//     quillomere::test::MockHttps mock;                       // listens on 127.0.0.1:<free port>
//     mock.serve("https://libraries.minecraft.net/a/b.jar", {.body = "jar bytes"});
//     mock.route("https://api.modrinth.com/v2/search", [](const RecordedRequest& r) {
//         return Reply{.status = 200, .body = "{}", .content_type = "application/json"};
//     });
//     std::vector<std::string> bodies;
//     auto lease = mock.route("https://api.modrinth.com/v2/version_files",
//                             [&bodies](const RecordedRequest& r) { bodies.push_back(r.body); return Reply{}; });
//     HttpClient client = mock.client();                      // real host names, real checks
//     auto text = client.get_text("https://libraries.minecraft.net/a/b.jar");
//     EXPECT_EQ(mock.count("https://libraries.minecraft.net/a/b.jar"), 1u);
//
// - mock.client() builds an HttpClient through build_http_client_for_tests:
//   every host of hosts::kAllHosts on port 443 is connected to this service,
//   the test CA (made once per process with OpenSSL) is trusted on top of the
//   compiled-in roots, proxies are ignored and retry pauses are 1 ms, 2 ms, ...
//   (pass a RetryTiming to choose others, e.g. one that records the pauses).
//   URLs keep their real host names, so allow-lists and host checks run as in
//   production. mock.transport() gives the override itself, for code that
//   builds its own client (the headless command runner).
// - Routes are keyed by host and path; the query is ignored for matching but
//   kept in the log. A host of "*" matches any host. Unrouted requests get 404.
// - A handler runs on the service's threads, and may still run after the
//   client gave up on its request (a stopped or failed transfer whose request
//   was already sent). A handler that captures nothing is served for the
//   service's life; one that captures anything gets a RouteLease, which ends
//   the route and waits for its running answers before what it captured dies.
// - Reply: status, body, headers, content type, and for fault injection:
//   `gate` holds the request before its head is sent until the gate opens;
//   `pause_after` + `body_gate` send that many body bytes, then wait for the
//   gate before the rest; `cut_after` sends that many bytes of the declared
//   length and then drops the connection (a broken body).
// - fail_next(url, n, reply): the next n requests of the URL get `reply`
//   (e.g. {.status = 500}) instead of the route's.
// - Log and counters: requests(), count(url), wait_for_requests(url, n),
//   in_flight(), max_in_flight() (over the whole service or for one URL),
//   bytes_sent(url). A request counts as in flight from its arrival until its
//   body has been sent (or the connection dropped).
// - Gates are opened when the service ends, so a forgotten gate never hangs
//   a test; a gate also gives up after 60 s.
// - ca_pem() / ca_file(): the test CA, for outside tools (curl in benchmarks);
//   server_pem(): the service's certificate (a web view's exception for one host).
// - MockHttps(MockHttps::Scheme::http) serves plain http instead, for the
//   loopback client of a local update server: URLs then name the service
//   itself (origin() is "http://127.0.0.1:<port>") and routes use the host
//   "127.0.0.1".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "net/http.hpp"

namespace httplib {
class Server;
}

namespace quillomere::test {

// A barrier that holds requests until opened. Opening is final.
class Gate {
public:
    void open();
    bool is_open() const;
    // Server side: waits until open (at most 60 s).
    void wait();

private:
    mutable std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct RecordedRequest {
    std::string method;
    std::string host;  // without port
    std::string path;  // with the query
    HttpHeaders headers;  // names lower-cased
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

// Keeps a capturing handler in service (see MockHttps::route). Its end takes
// the handler out of service (later requests of the route get 404) and waits
// until the handler's running answers have returned. Declare it after what
// the handler uses: a local after the locals it captures (which comes
// naturally, a lambda can only capture what stands before it), a member after
// the members the handler reads. It may outlive its MockHttps.
class [[nodiscard]] RouteLease {
public:
    RouteLease() = default;
    RouteLease(RouteLease&&) noexcept = default;
    RouteLease& operator=(RouteLease&& other) noexcept;
    ~RouteLease() { end(); }
    void end();

private:
    friend class MockHttps;
    struct Use;
    std::shared_ptr<Use> use_;
};

struct Reply {
    int status = 200;
    std::string body;
    HttpHeaders headers;
    std::string content_type = "application/octet-stream";
    std::shared_ptr<Gate> gate;
    std::optional<std::size_t> pause_after;
    std::shared_ptr<Gate> body_gate;
    std::optional<std::size_t> cut_after;
};

class MockHttps {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    enum class Scheme { https, http };
    explicit MockHttps(Scheme scheme = Scheme::https);
    ~MockHttps();
    MockHttps(const MockHttps&) = delete;
    MockHttps& operator=(const MockHttps&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https), the service's own address.
    std::string origin() const;

    void serve(const std::string& url, Reply reply);
    // A handler that captures nothing: served for the service's life.
    template <class F>
        requires std::is_convertible_v<F, Reply (*)(const RecordedRequest&)>
    void route(const std::string& url, F handler) {
        set_route(url, Handler(handler), nullptr);
    }
    // A handler that captures something: served while the lease lives.
    RouteLease route(const std::string& url, Handler handler);
    void fail_next(const std::string& url, int times, Reply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& url) const;
    // Waits until at least n requests of the URL have arrived; false after 60 s
    // (a sanitizer build on a busy machine can take over 10 s to its first request).
    bool wait_for_requests(const std::string& url, std::size_t n,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    int in_flight() const { return in_flight_.load(); }
    int max_in_flight() const { return max_in_flight_.load(); }
    int max_in_flight(const std::string& url) const;
    std::uint64_t bytes_sent(const std::string& url) const;

    // "host:443:127.0.0.1:<port>" for every known host.
    std::vector<std::string> connect_to() const;
    TransportOverride transport(RetryTiming retry = fast_retries()) const;
    HttpClient client(RetryTiming retry = fast_retries()) const;

    static RetryTiming fast_retries();
    static const std::string& ca_pem();
    static std::filesystem::path ca_file();
    // The service's own certificate, for a browser told to accept exactly it.
    static std::string server_pem();

private:
    struct Route {
        Handler handler;
        std::shared_ptr<RouteLease::Use> lease;  // none for a handler that captures nothing
        int fail_times = 0;
        Reply failure;
        int active = 0;
        int max_active = 0;
        std::uint64_t sent = 0;
    };
    static std::string key_of(const std::string& url);
    void set_route(const std::string& url, Handler handler, std::shared_ptr<RouteLease::Use> lease);
    Reply answer(const RecordedRequest& request, std::string& key);
    void finished(const std::string& key);

    std::unique_ptr<httplib::Server> server_;
    Scheme scheme_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::map<std::string, Route> routes_;
    std::vector<RecordedRequest> log_;
    std::vector<std::shared_ptr<Gate>> gates_;
    bool ending_ = false;  // the destructor has opened the gates; later ones open at once
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
};

}  // namespace quillomere::test
