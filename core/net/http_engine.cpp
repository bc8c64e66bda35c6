// The engine of the shared HTTP client (http.hpp), on libcurl.
//
// One engine thread owns one curl multi handle and every easy handle. Other
// threads hand requests over through a queue and curl_multi_wakeup; the
// multi handle's connection cache is the one connection pool, so nothing is
// shared between threads inside curl. Redirects are followed here rather than
// by curl, so the scheme check, the count of 10 and the removal of secret
// headers on a move to another host are ours. What is refused before curl
// sees it lives in request_checks; the threads of engines let go on their
// own thread wait on the list of retired_threads.
#include "net/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/text.hpp"
#include "net/cacerts.hpp"
#include "net/hosts.hpp"
#include "net/request_checks.hpp"
#include "net/retired_threads.hpp"

namespace quillomere {

namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kOverallTimeoutMs = 300'000;
constexpr int kMaxRedirects = 10;
constexpr long kMaxConnections = 64;
constexpr long kUploadBufferSize = 16 * 1024;

// The white space HTTP allows around a header's name and value (optional
// white space: space and tab, nothing else), and with it the line's end.
constexpr std::string_view kHeaderSpace = " \t";
constexpr std::string_view kHeaderSpaceAndLineEnd = " \t\r\n";

// ---- Root certificates ----------------------------------------------------

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

// Installs the engine's one store into every new TLS context (which takes
// its own reference), so no connection parses a root again. A connection
// waiting in the cache (or for its server) gives its record buffers back
// meanwhile, about 34 KB each.
CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set1_cert_store(ctx, static_cast<X509_STORE*>(store));
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    return CURLE_OK;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Made after libcurl (and with it OpenSSL) has registered its own
        // clean-up at exit, so the list is destroyed, and waits, before it.
        retired_threads();
    });
}

}  // namespace

// ---- The engine -------------------------------------------------------------

// How an engine reaches the network: the shared client (https only, any
// host) or the update check's loopback client (one local origin).
struct EngineSetup {
    std::vector<X509Ptr> extra_roots;  // added to the compiled-in ones (tests)
    std::vector<std::string> connect_to;
    RetryTiming retry;
    bool ignore_proxies = false;
    // Set for the loopback client: the one host and port it may reach.
    std::optional<UrlHost> loopback;
};

class HttpEngine {
public:
    explicit HttpEngine(EngineSetup setup);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    void start(AsyncRequest request);
    const RetryTiming& retry() const { return setup_.retry; }

    // The deleter of the clients' shared engine; see the definition.
    static void release(HttpEngine* engine);

private:
    struct Wake {
        CURLM* multi;
        void operator()() const { curl_multi_wakeup(multi); }
    };
    struct Transfer {
        AsyncRequest req;
        std::optional<Error> refused;  // set when refused before any connection
        std::string url;               // of the current hop
        std::string method;
        std::optional<std::string> body;
        HttpHeaders send_headers;
        int redirects = 0;
        std::chrono::steady_clock::time_point started;
        CURL* easy = nullptr;
        curl_slist* header_list = nullptr;
        // The current response.
        long status = 0;
        HttpHeaders headers;
        bool redirect_hop = false;
        bool aborted_by_receiver = false;
        bool too_large = false;
        std::string body_buf;
        char errbuf[CURL_ERROR_SIZE] = {};
        std::optional<std::stop_callback<Wake>> on_stop;
    };

    void run();
    bool set_up();
    void begin(std::unique_ptr<Transfer> t);
    void configure(Transfer& t);
    void completed(Transfer* t, CURLcode code);
    void finish(Transfer* t, Result<HttpResponse> result);
    Error transport_error(const Transfer& t, CURLcode code) const;

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user);
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user);
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    EngineSetup setup_;
    // The root store, built once when the engine thread starts (so building
    // a client costs its caller next to nothing) and shared by every TLS
    // context of this engine. Without it every transfer fails.
    StorePtr store_;
    curl_slist* connect_to_ = nullptr;
    // Made by the engine thread before its first transfer (so building a
    // client calls no library function), published under the lock.
    CURLM* multi_ = nullptr;

    std::mutex lock_;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    bool quit_ = false;
    // Only when the engine could not be set up: wakes it for each request,
    // which it then refuses.
    std::condition_variable broken_wake_;

    // Engine thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    std::vector<CURL*> spare_;
    // Set when the last client let go of the engine on the engine thread:
    // the thread deletes the engine once its loop has returned, and the
    // thread itself is then on the list of retired threads.
    bool delete_after_loop_ = false;
    std::once_flag thread_once_;
    std::thread thread_;
};

// The engine's thread ("qm-http") starts with the first request and sets up
// libcurl itself, so the launcher's start-up, which builds the shared client,
// neither starts a thread nor initialises the library.
HttpEngine::HttpEngine(EngineSetup setup) : setup_(std::move(setup)) {}

HttpEngine::~HttpEngine() {
    CURLM* multi;
    {
        std::lock_guard guard(lock_);
        quit_ = true;
        multi = multi_;
    }
    if (multi)
        curl_multi_wakeup(multi);
    else
        broken_wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (multi_) {
        for (CURL* easy : spare_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
    }
    if (connect_to_) curl_slist_free_all(connect_to_);
}

// The last client copy may be dropped inside a callback, on the engine thread
// itself, which cannot wait for its own loop: the loop is told to end, and
// the thread deletes the engine after the loop has returned, when nothing
// reads the engine any more. The thread is never detached: the list of
// retired threads joins it, at the latest when the program exits. From any
// other thread the engine goes at once (its destructor waits for the loop).
void HttpEngine::release(HttpEngine* engine) {
    if (engine->thread_.get_id() != std::this_thread::get_id()) {
        delete engine;
        return;
    }
    retired_threads().adopt(std::move(engine->thread_));
    engine->delete_after_loop_ = true;
    std::lock_guard guard(engine->lock_);
    engine->quit_ = true;
    // The loop's next wait returns at once.
    if (engine->multi_) curl_multi_wakeup(engine->multi_);
}

// On the engine thread, before anything else: libcurl's global set-up, the
// root store, the transfer list and the loopback routes of the tests. False when there is no
// transfer list to be had; then each request fails.
bool HttpEngine::set_up() {
    global_init();
    store_.reset(new_root_store(setup_.extra_roots));
    for (const auto& entry : setup_.connect_to) connect_to_ = curl_slist_append(connect_to_, entry.c_str());
    CURLM* multi = curl_multi_init();
    if (!multi) return false;
    // Without a cache this large, connections of a busy batch are closed
    // instead of reused.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxConnections);
    std::lock_guard guard(lock_);
    multi_ = multi;
    return true;
}

void HttpEngine::start(AsyncRequest request) {
    auto t = std::make_unique<Transfer>();
    t->req = std::move(request);
    t->url = t->req.request.url;
    t->method = t->req.request.method;
    t->body = t->req.request.body;
    t->send_headers = t->req.request.headers;
    // An unbuildable request (plain http on the shared client among them)
    // never reaches curl, so no connection is made.
    t->refused = check_request(t->req.request, setup_.loopback);
    bool wake;
    CURLM* multi;
    {
        std::lock_guard guard(lock_);
        // A list that is not empty has a wake-up on its way already: the
        // engine takes the whole list at once. Before the engine is set up
        // it takes the list when it is.
        wake = incoming_.empty();
        multi = multi_;
        incoming_.push_back(std::move(t));
    }
    std::call_once(thread_once_, [this] {
        thread_ = std::thread([this] {
            run();
            if (delete_after_loop_) {
                delete this;
                retired_threads().ended(std::this_thread::get_id());
            }
        });
    });
    if (wake && multi)
        curl_multi_wakeup(multi);
    else if (!multi)
        broken_wake_.notify_all();
}

void HttpEngine::run() {
    pthread_setname_np(pthread_self(), "qm-http");
    if (!set_up()) {
        std::unique_lock guard(lock_);
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> fresh;
            fresh.swap(incoming_);
            guard.unlock();
            for (auto& t : fresh) finish(t.release(), fail("cannot create the transfer engine"));
            guard.lock();
            if (quit_ && incoming_.empty()) return;
            broken_wake_.wait(guard, [this] { return quit_ || !incoming_.empty(); });
        }
    }
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> fresh;
        bool quit;
        {
            std::lock_guard guard(lock_);
            fresh.swap(incoming_);
            quit = quit_;
        }
        for (auto& t : fresh) {
            if (quit) {
                Transfer* raw = t.release();
                finish(raw, fail(kCancelled));
            } else {
                begin(std::move(t));
            }
        }
        if (quit) {
            std::vector<Transfer*> left;
            for (auto& [easy, t] : active_) left.push_back(t.get());
            for (Transfer* t : left) {
                curl_multi_remove_handle(multi_, t->easy);
                finish(t, fail(kCancelled));
            }
            std::lock_guard guard(lock_);
            if (incoming_.empty()) return;
            continue;
        }
        // A stop ends a transfer here at once, even one that is waiting for
        // a server that sends nothing; the stop callback woke the poll.
        std::vector<Transfer*> stopped;
        for (auto& [easy, t] : active_)
            if (t->req.stop.stop_requested()) stopped.push_back(t.get());
        for (Transfer* t : stopped) {
            curl_multi_remove_handle(multi_, t->easy);
            finish(t, fail(kCancelled));
        }

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active_.find(msg->easy_handle);
            if (it == active_.end()) continue;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi_, msg->easy_handle);
            completed(it->second.get(), code);
        }
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

void HttpEngine::begin(std::unique_ptr<Transfer> t) {
    if (t->refused) {
        Error e = std::move(*t->refused);
        finish(t.release(), fail(std::move(e)));
        return;
    }
    if (t->req.stop.stop_requested()) {
        finish(t.release(), fail(kCancelled));
        return;
    }
    if (!store_) {
        finish(t.release(), fail(Error("cannot create certificate store").context("TLS setup")));
        return;
    }
    t->started = std::chrono::steady_clock::now();
    if (!spare_.empty()) {
        t->easy = spare_.back();
        spare_.pop_back();
    } else {
        t->easy = curl_easy_init();
    }
    if (!t->easy) {
        finish(t.release(), fail("cannot create transfer"));
        return;
    }
    t->on_stop.emplace(t->req.stop, Wake{multi_});
    Transfer* raw = t.get();
    active_.emplace(t->easy, std::move(t));
    configure(*raw);
    if (curl_multi_add_handle(multi_, raw->easy) != CURLM_OK) {
        finish(raw, fail("cannot start transfer"));
    }
}

void HttpEngine::configure(Transfer& t) {
    CURL* e = t.easy;
    curl_easy_reset(e);
    t.status = 0;
    t.headers.clear();
    t.redirect_hop = false;
    t.body_buf.clear();
    t.errbuf[0] = 0;

    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    const bool loopback = setup_.loopback.has_value();
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http,https" : "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The loopback client sends no user agent and has only its overall limit.
    if (!loopback) {
        curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    }
    // The overall limit runs from the start of the request across every redirect.
    const long overall = loopback ? static_cast<long>(kLoopbackOverallTimeout.count()) * 1000 : kOverallTimeoutMs;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.started);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, overall - static_cast<long>(spent.count())));
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxConnections);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Over TLS curl copies every request into an upload buffer of this size,
    // held until the transfer ends: the smallest size allowed instead of 64 KB.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &install_store);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store_.get());
    // A proxy's answer to CONNECT is not the response the caller sees.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (connect_to_) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_);
    // A local server is reached directly, never through a proxy.
    if (setup_.ignore_proxies || loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    for (const auto& [name, value] : t.send_headers)
        t.header_list = curl_slist_append(t.header_list, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before a body.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    if (t.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        const std::string& body = t.body ? *t.body : std::string();
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
        if (t.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
}

std::size_t HttpEngine::on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new response (after 1xx, a proxy's CONNECT answer, ...).
        t.headers.clear();
        t.redirect_hop = false;
        auto sp = line.find(' ');
        t.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return size * n;
    }
    std::string_view content = trim_bytes(line, kHeaderSpaceAndLineEnd);
    if (content.empty()) {
        // End of this response's head: a redirect's body is not the caller's.
        bool moved = t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
        bool located = std::any_of(t.headers.begin(), t.headers.end(), [](auto& h) { return h.first == "location"; });
        t.redirect_hop = moved && located;
        if (t.redirect_hop || t.status < 200) return size * n;
        // The final response's head: the caller may refuse it before any of
        // its body (an announced size too large), and a capped body that is
        // announced too long ends here.
        const bool capped = t.req.request.max_body && !t.req.on_data;
        if (!capped && !t.req.on_head) return size * n;
        HttpResponse head;
        head.status = t.status;
        head.url = t.url;
        head.headers = t.headers;
        if (capped) {
            if (auto length = head.content_length(); length && *length > *t.req.request.max_body) {
                t.too_large = true;
                return 0;
            }
        }
        if (t.req.on_head && !t.req.on_head(head)) {
            t.aborted_by_receiver = true;
            return 0;
        }
        return size * n;
    }
    auto colon = content.find(':');
    if (colon != std::string_view::npos)
        t.headers.emplace_back(ascii_lower(trim_bytes(content.substr(0, colon), kHeaderSpace)),
                               std::string(trim_bytes(content.substr(colon + 1), kHeaderSpace)));
    return size * n;
}

std::size_t HttpEngine::on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (t.redirect_hop) return len;
    if (t.req.on_data) {
        if (!t.req.on_data(t.status, std::string_view(data, len))) {
            t.aborted_by_receiver = true;
            return 0;
        }
        return len;
    }
    if (t.req.request.max_body && t.body_buf.size() + len > *t.req.request.max_body) {
        t.too_large = true;
        return 0;
    }
    t.body_buf.append(data, len);
    return len;
}

int HttpEngine::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    return t.req.stop.stop_requested() ? 1 : 0;
}

Error HttpEngine::transport_error(const Transfer& t, CURLcode code) const {
    std::string cause;
    if (code == CURLE_OPERATION_TIMEDOUT)
        cause = "operation timed out";
    else if (t.errbuf[0])
        cause = t.errbuf;
    else
        cause = curl_easy_strerror(code);
    return Error(cause).context("error sending request for url (" + t.url + ")");
}

void HttpEngine::completed(Transfer* t, CURLcode code) {
    if (code != CURLE_OK) {
        if (t->req.stop.stop_requested()) return finish(t, fail(kCancelled));
        if (t->too_large)
            return finish(t, fail(decode_error(Error("body is larger than " +
                                                     std::to_string(*t->req.request.max_body) + " bytes"))));
        if (t->aborted_by_receiver) return finish(t, fail(decode_error(Error("transfer aborted by receiver"))));
        return finish(t, fail(transport_error(*t, code)));
    }
    if (t->redirect_hop) {
        char* next_c = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next_c);
        if (next_c) {
            std::string next = next_c;
            auto refuse = [&](std::string why, const std::string& url) {
                finish(t, fail(redirect_error(std::move(why), url)));
            };
            if (t->redirects >= kMaxRedirects) return refuse("too many redirects", next);
            auto to = check_redirect_target(t->url, next, setup_.loopback);
            if (!to) return finish(t, fail(std::move(to.error())));
            auto from = parse_url_host(t->url);
            bool same_host = from && from->host == to->host && from->port == to->port && from->scheme == to->scheme;
            if (!same_host) {
                std::erase_if(t->send_headers, [](const auto& h) { return is_secret_header(h.first); });
                // A body with a code or token is not re-sent elsewhere.
                bool keeps_body = t->status == 307 || t->status == 308;
                if (keeps_body && t->req.request.secret_body && t->body)
                    return refuse("a body with credentials is not sent to another host", next);
            }
            if ((t->status == 303 && t->method != "HEAD") ||
                ((t->status == 301 || t->status == 302) && t->method == "POST")) {
                t->method = "GET";
                t->body.reset();
                std::erase_if(t->send_headers, [](const auto& h) {
                    return ascii_iequals(h.first, "content-type") || ascii_iequals(h.first, "content-length");
                });
            }
            ++t->redirects;
            t->url = std::move(next);
            configure(*t);
            if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) finish(t, fail("cannot start transfer"));
            return;
        }
    }
    HttpResponse response;
    response.status = t->status;
    response.url = t->url;
    response.headers = std::move(t->headers);
    response.body = std::move(t->body_buf);
    finish(t, std::move(response));
}

void HttpEngine::finish(Transfer* t, Result<HttpResponse> result) {
    std::unique_ptr<Transfer> owned;
    if (t->easy) {
        auto it = active_.find(t->easy);
        if (it != active_.end()) {
            owned = std::move(it->second);
            active_.erase(it);
        }
        curl_easy_reset(t->easy);
        if (spare_.size() < static_cast<std::size_t>(kMaxConnections))
            spare_.push_back(t->easy);
        else
            curl_easy_cleanup(t->easy);
        t->easy = nullptr;
    }
    if (!owned) owned.reset(t);
    owned->on_stop.reset();
    curl_slist_free_all(owned->header_list);
    owned->header_list = nullptr;
    auto on_done = std::move(owned->req.on_done);
    owned.reset();
    if (on_done) on_done(std::move(result));
}

// ---- The client -----------------------------------------------------------

void HttpClient::start(AsyncRequest request) const { engine_->start(std::move(request)); }

const RetryTiming& HttpClient::retry_timing() const { return engine_->retry(); }

namespace {

Result<HttpClient> build(EngineSetup setup, std::string_view extra_ca) {
    if (!extra_ca.empty()) {
        setup.extra_roots = parse_pem_certificates(extra_ca);
        if (setup.extra_roots.empty())
            return fail(Error("extra CA certificate does not parse").context("TLS setup"));
    }
    return HttpClient(std::shared_ptr<HttpEngine>(new HttpEngine(std::move(setup)), &HttpEngine::release));
}

}  // namespace

Result<HttpClient> build_http_client() { return build(EngineSetup{}, {}); }

Result<HttpClient> build_http_client_for_tests(TransportOverride transport) {
    EngineSetup setup;
    setup.connect_to = std::move(transport.connect_to);
    setup.retry = std::move(transport.retry);
    setup.ignore_proxies = true;
    return build(std::move(setup), transport.extra_ca_pem);
}

Result<HttpClient> build_loopback_http_client(std::string_view origin_url) {
    auto origin = has_control_or_space(origin_url) ? std::nullopt : parse_url_host(origin_url);
    if (!origin || origin->scheme != "http" || origin->host != "127.0.0.1")
        return fail("the local update client serves only http://127.0.0.1 URLs");
    EngineSetup setup;
    setup.loopback = std::move(origin);
    return build(std::move(setup), {});
}

}  // namespace quillomere
