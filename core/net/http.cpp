// The shared HTTP client on libcurl.
//
// One engine thread owns one curl multi handle and every easy handle. Other
// threads hand requests over through a queue and curl_multi_wakeup; the
// multi handle's connection cache is the one connection pool, so nothing is
// shared between threads inside curl. Redirects are followed here rather than
// by curl, so the scheme check, the count of 10 and the removal of secret
// headers on a move to another host are ours.
#include "net/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "net/cacerts.hpp"
#include "net/hosts.hpp"

namespace quillomere {

namespace {

constexpr long kConnectTimeoutMs = 15'000;
constexpr long kOverallTimeoutMs = 300'000;
constexpr int kMaxRedirects = 10;
constexpr long kMaxConnections = 64;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The scheme as a URL parser reads it: letters before "://", any case.
bool has_https_scheme(std::string_view url) {
    auto colon = url.find("://");
    return colon != std::string_view::npos && iequals(url.substr(0, colon), "https");
}

// Headers that carry a key or token: they never follow a redirect to another host.
bool is_secret_header(std::string_view name) {
    static constexpr std::string_view kSecret[] = {"authorization", "proxy-authorization", "cookie", "x-api-key"};
    std::string n = lower(name);
    return std::find(std::begin(kSecret), std::end(kSecret), n) != std::end(kSecret);
}

const char* reason_phrase(long status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// ---- Root certificates ----------------------------------------------------

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Parses every certificate of a PEM text.
std::vector<X509Ptr> parse_pem_certificates(std::string_view pem) {
    std::vector<X509Ptr> out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
    ERR_clear_error();  // the end of the text shows up as a "no start line" error
    BIO_free(bio);
    return out;
}

// The compiled-in roots, parsed once per process.
const std::vector<X509Ptr>& compiled_roots() {
    static const std::vector<X509Ptr> roots = [] {
        std::vector<X509Ptr> all;
        for (std::size_t i = 0; i < kRootCertificateCount; ++i) {
            auto certs = parse_pem_certificates(kRootCertificatesPem[i]);
            for (auto& c : certs) all.push_back(std::move(c));
        }
        return all;
    }();
    return roots;
}

struct StoreDeleter {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

Result<StorePtr> build_store(std::string_view extra_pem) {
    const auto& roots = compiled_roots();
    if (roots.empty()) return fail("no compiled-in root certificates");
    StorePtr store(X509_STORE_new());
    if (!store) return fail("cannot create certificate store");
    for (const auto& cert : roots)
        if (X509_STORE_add_cert(store.get(), cert.get()) != 1) ERR_clear_error();  // duplicates are harmless
    if (!extra_pem.empty()) {
        auto extra = parse_pem_certificates(extra_pem);
        if (extra.empty()) return fail("extra CA certificate does not parse");
        for (const auto& cert : extra)
            if (X509_STORE_add_cert(store.get(), cert.get()) != 1) ERR_clear_error();
    }
    return store;
}

// Installs the one parsed store into every new TLS context, so no connection
// parses certificates again.
CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Error status_error(long status, const std::string& url) {
    std::string text = "HTTP status " + std::to_string(status);
    if (const char* reason = reason_phrase(status); *reason) {
        text += ' ';
        text += reason;
    }
    text += " for url (" + url + ")";
    return Error(std::move(text));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// ---- The engine -------------------------------------------------------------

class HttpEngine {
public:
    HttpEngine(StorePtr store, std::vector<std::string> connect_to, RetryTiming retry, bool ignore_proxies);
    ~HttpEngine();
    HttpEngine(const HttpEngine&) = delete;
    HttpEngine& operator=(const HttpEngine&) = delete;

    void start(AsyncRequest request);
    const RetryTiming& retry() const { return retry_; }
    bool valid() const { return multi_ != nullptr; }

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
        std::string body_buf;
        char errbuf[CURL_ERROR_SIZE] = {};
        std::optional<std::stop_callback<Wake>> on_stop;
    };

    void run();
    void begin(std::unique_ptr<Transfer> t);
    void configure(Transfer& t);
    void completed(Transfer* t, CURLcode code);
    void finish(Transfer* t, Result<HttpResponse> result);
    Error transport_error(const Transfer& t, CURLcode code) const;

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user);
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user);
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    StorePtr store_;
    curl_slist* connect_to_ = nullptr;
    RetryTiming retry_;
    bool ignore_proxies_;
    CURLM* multi_ = nullptr;

    std::mutex lock_;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    bool quit_ = false;

    // Engine thread only.
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    std::vector<CURL*> spare_;
    std::thread thread_;
};

HttpEngine::HttpEngine(StorePtr store, std::vector<std::string> connect_to, RetryTiming retry, bool ignore_proxies)
    : store_(std::move(store)), retry_(std::move(retry)), ignore_proxies_(ignore_proxies) {
    for (const auto& entry : connect_to) connect_to_ = curl_slist_append(connect_to_, entry.c_str());
    multi_ = curl_multi_init();
    if (!multi_) return;
    // Without a cache this large, connections of a busy batch are closed
    // instead of reused.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
    thread_ = std::thread([this] { run(); });
}

HttpEngine::~HttpEngine() {
    if (multi_) {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        curl_multi_wakeup(multi_);
        // The last client handle may be dropped inside a completion callback.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else if (thread_.joinable())
            thread_.join();
        for (CURL* easy : spare_) curl_easy_cleanup(easy);
        curl_multi_cleanup(multi_);
    }
    curl_slist_free_all(connect_to_);
}

void HttpEngine::start(AsyncRequest request) {
    auto t = std::make_unique<Transfer>();
    t->req = std::move(request);
    t->url = t->req.request.url;
    t->method = t->req.request.method;
    t->body = t->req.request.body;
    t->send_headers = t->req.request.headers;
    // Plain http (or any other scheme) never reaches curl, so no connection is made.
    if (!has_https_scheme(t->url)) t->refused = Error(kSchemeNotAllowed).context("builder error for url (" + t->url + ")");
    bool wake;
    {
        std::lock_guard guard(lock_);
        // A list that is not empty has a wake-up on its way already: the
        // engine takes the whole list at once.
        wake = incoming_.empty();
        incoming_.push_back(std::move(t));
    }
    if (wake) curl_multi_wakeup(multi_);
}

void HttpEngine::run() {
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
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // The overall limit runs from the start of the request across every redirect.
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.started);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max<long>(1, kOverallTimeoutMs - static_cast<long>(spent.count())));
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxConnections);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &install_store);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store_.get());
    if (connect_to_) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_);
    if (ignore_proxies_) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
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
    std::string_view content = trim(line);
    if (content.empty()) {
        // End of this response's head: a redirect's body is not the caller's.
        bool moved = t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307 || t.status == 308;
        bool located = std::any_of(t.headers.begin(), t.headers.end(), [](auto& h) { return h.first == "location"; });
        t.redirect_hop = moved && located;
        return size * n;
    }
    auto colon = content.find(':');
    if (colon != std::string_view::npos)
        t.headers.emplace_back(lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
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
    if (code == CURLE_UNSUPPORTED_PROTOCOL) cause = kSchemeNotAllowed;
    return Error(cause).context("error sending request for url (" + t.url + ")");
}

void HttpEngine::completed(Transfer* t, CURLcode code) {
    if (code != CURLE_OK) {
        if (t->req.stop.stop_requested()) return finish(t, fail(kCancelled));
        if (t->aborted_by_receiver)
            return finish(t, fail(Error("transfer aborted by receiver").context("error decoding response body")));
        return finish(t, fail(transport_error(*t, code)));
    }
    if (t->redirect_hop) {
        char* next_c = nullptr;
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &next_c);
        if (next_c) {
            std::string next = next_c;
            if (t->redirects >= kMaxRedirects)
                return finish(t, fail(Error("too many redirects").context("error following redirect for url (" + next + ")")));
            if (!has_https_scheme(next))
                return finish(t, fail(Error(kSchemeNotAllowed).context("error following redirect for url (" + next + ")")));
            auto from = parse_url_host(t->url);
            auto to = parse_url_host(next);
            bool same_host = from && to && from->host == to->host && from->port == to->port;
            if (!same_host)
                std::erase_if(t->send_headers, [](const auto& h) { return is_secret_header(h.first); });
            if ((t->status == 303 && t->method != "HEAD") ||
                ((t->status == 301 || t->status == 302) && t->method == "POST")) {
                t->method = "GET";
                t->body.reset();
                std::erase_if(t->send_headers, [](const auto& h) {
                    return iequals(h.first, "content-type") || iequals(h.first, "content-length");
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

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    std::promise<Result<HttpResponse>> done;
    auto future = done.get_future();
    AsyncRequest async;
    async.request = request;
    async.stop = std::move(stop);
    async.on_done = [&done](Result<HttpResponse> r) { done.set_value(std::move(r)); };
    start(std::move(async));
    return future.get();
}

Result<HttpResponse> HttpClient::send_streamed(const HttpRequest& request, const DataCallback& on_data,
                                               std::stop_token stop) const {
    std::promise<Result<HttpResponse>> done;
    auto future = done.get_future();
    AsyncRequest async;
    async.request = request;
    async.stop = std::move(stop);
    async.on_data = [&on_data](long, std::string_view chunk) { return on_data(chunk); };
    async.on_done = [&done](Result<HttpResponse> r) { done.set_value(std::move(r)); };
    start(std::move(async));
    return future.get();
}

Result<std::string> HttpClient::get_text(const std::string& url, const HttpHeaders& headers,
                                         std::stop_token stop) const {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    QM_TRY(auto response, send(request, std::move(stop)));
    if (response.status < 200 || response.status > 299) return fail(status_error(response.status, response.url));
    return std::move(response.body);
}

Result<JsonValue> HttpClient::get_json(const std::string& url, const HttpHeaders& headers,
                                       std::stop_token stop) const {
    QM_TRY(auto text, get_text(url, headers, std::move(stop)));
    auto parsed = parse_json(text);
    if (!parsed) return fail(std::move(parsed.error()).context("error decoding response body"));
    return std::move(*parsed);
}

namespace {

Result<HttpClient> build(std::string_view extra_ca, std::vector<std::string> connect_to, RetryTiming retry,
                         bool ignore_proxies) {
    global_init();
    auto store = build_store(extra_ca);
    if (!store) return fail(std::move(store.error()).context("TLS setup"));
    auto engine = std::make_shared<HttpEngine>(std::move(*store), std::move(connect_to), std::move(retry), ignore_proxies);
    if (!engine->valid()) return fail("cannot create the transfer engine");
    return HttpClient(std::move(engine));
}

}  // namespace

Result<HttpClient> build_http_client() { return build({}, {}, RetryTiming{}, false); }

Result<HttpClient> build_http_client_for_tests(TransportOverride transport) {
    return build(transport.extra_ca_pem, std::move(transport.connect_to), std::move(transport.retry), true);
}

}  // namespace quillomere
