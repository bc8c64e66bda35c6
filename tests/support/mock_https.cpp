/*
 * Runs a loopback HTTP or HTTPS server for tests, using a CA and server certificate made once per
 * process, and records every request. Each request passes through the same handler: it is
 * recorded, answer() picks a reply from the route table and may hold it on a gate, a content
 * provider streams the body in chunks, and finished() releases the per-route counters. The route
 * table, log, gate list and ending flag share one mutex. The constructor returns only after the
 * accept loop runs, and the destructor opens every known gate before stopping the server.
 */
#include "mock_https.hpp"

#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "base/text.hpp"
#include "net/hosts.hpp"

namespace quillomere::test {

namespace {

// ---- Test certificates -----------------------------------------------------

EVP_PKEY* new_key() {
    // The key is never freed; pki() keeps both keys for the life of the process.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("test key generation failed");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Giving the context both issuer and subject lets values such as "hash" and "keyid" be
    // computed from their keys.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("test certificate extension failed");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA; otherwise the result is a leaf certificate signed with
// issuer_key.
X509* new_cert(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    X509* cert = X509_new();
    // Version field 2 means X.509 v3, which the extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from yesterday for twenty years: clocks and long-lived checkouts never trip on it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 20L * 365 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // For a self-signed certificate, the issuer name is its own subject name.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        add_ext(cert, signer, NID_authority_key_identifier, "keyid");
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        // Listing every production host lets clients keep real host names while connecting to the
        // loopback address, and still pass the name check.
        std::string san = "DNS:localhost,IP:127.0.0.1";
        for (auto host : hosts::kAllHosts) san += ",DNS:" + std::string(host);
        add_ext(cert, signer, NID_subject_alt_name, san.c_str());
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) throw std::runtime_error("test certificate signing failed");
    return cert;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The returned pointer belongs to the BIO, so the bytes are copied into the string before the
    // BIO is freed.
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

// Made once per process and kept for its life.
struct TestPki {
    EVP_PKEY* ca_key;
    X509* ca;
    EVP_PKEY* server_key;
    X509* server;
    std::string ca_pem;
};

const TestPki& pki() {
    // A function-local static is built once, even when several threads call first. The CA is made
    // first because the server certificate is signed by it.
    static const TestPki p = [] {
        TestPki out;
        out.ca_key = new_key();
        out.ca = new_cert("Quillomere Test CA", out.ca_key, nullptr, nullptr, 1);
        out.server_key = new_key();
        out.server = new_cert("quillomere-test-server", out.server_key, out.ca, out.ca_key, 2);
        out.ca_pem = to_pem(out.ca);
        return out;
    }();
    return p;
}

}  // namespace

// ---- Gate -------------------------------------------------------------------

void Gate::open() {
    std::lock_guard guard(lock_);
    open_ = true;
    cv_.notify_all();
}

bool Gate::is_open() const {
    std::lock_guard guard(lock_);
    return open_;
}

void Gate::wait() {
    std::unique_lock guard(lock_);
    // Returns after 60 s even if the gate is still closed, and then the request goes on as if it
    // had opened.
    cv_.wait_for(guard, std::chrono::seconds(60), [&] { return open_; });
}

// ---- RouteLease --------------------------------------------------------------

// The answers a capturing handler is giving, and whether it may give more.
struct RouteLease::Use {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
    bool ended = false;

    // Fails once the lease has ended, so no new handler call can start after end() begins waiting.
    bool enter() {
        std::lock_guard guard(lock);
        if (ended) return false;
        ++running;
        return true;
    }
    void leave() {
        std::lock_guard guard(lock);
        // Wakes end() when the last running answer returns.
        if (--running == 0) idle.notify_all();
    }
};

RouteLease& RouteLease::operator=(RouteLease&& other) noexcept {
    if (this != &other) {
        // The current lease is ended first, which waits for its running answers, before the other
        // lease's use is taken over.
        end();
        use_ = std::move(other.use_);
    }
    return *this;
}

void RouteLease::end() {
    if (!use_) return;
    std::unique_lock guard(use_->lock);
    use_->ended = true;
    // The wait releases the lock, so leave() can run. Because the Route still shares Use, later
    // requests see `ended` and get "route ended".
    use_->idle.wait(guard, [&] { return use_->running == 0; });
    guard.unlock();
    use_.reset();
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Recorded names are lower-cased, so the lookup is lower-cased too; the first match wins.
    std::string n = ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return std::nullopt;
}

// ---- The service ------------------------------------------------------------

MockHttps::MockHttps(Scheme scheme) : scheme_(scheme) {
    if (scheme == Scheme::https) {
        const TestPki& p = pki();
        // HTTPS serves the per-process server certificate, so clients must trust the test CA.
        server_ = std::make_unique<httplib::SSLServer>(p.server, p.server_key);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("mock HTTPS server setup failed");
    // Without it every small request waits for delayed ACKs (tens of ms).
    server_->set_tcp_nodelay(true);
    // The high limit lets a test reuse one connection for many requests.
    server_->set_keep_alive_max_count(100000);
    // A request held on a gate blocks a pool thread, so a large pool lets many held requests wait
    // without stalling the others.
    server_->new_task_queue = [] { return new httplib::ThreadPool(96); };
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        std::string host = req.get_header_value("Host");
        // Drops a trailing port, so "api.example:443" becomes "api.example"; a Host that contains
        // ']' is kept whole.
        if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
            host.resize(colon);
        rec.host = ascii_lower(host);
        rec.path = req.target;
        for (const auto& [k, v] : req.headers) rec.headers.emplace_back(ascii_lower(k), v);
        rec.body = req.body;
        int now = ++in_flight_;
        // Raises the maximum to `now` unless another thread already stored a higher value; a
        // failed exchange reloads `seen`.
        for (int seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
        }
        std::string key;
        Reply reply = answer(rec, key);
        if (reply.gate) reply.gate->wait();
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        // With no body to stream, no content provider runs, so finished() must be called here.
        if (reply.body.empty() && !reply.cut_after) {
            res.set_content("", reply.content_type);
            finished(key);
            return;
        }
        // The reply is moved into shared ownership because the provider lambda may be copied and
        // is called repeatedly.
        auto body = std::make_shared<Reply>(std::move(reply));
        res.set_content_provider(
            body->body.size(), body->content_type,
            [this, body, key](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                std::size_t end = body->body.size();
                if (body->cut_after) end = std::min(end, *body->cut_after);
                if (body->pause_after && offset == *body->pause_after && body->body_gate) body->body_gate->wait();
                if (offset >= end) return false;  // drops the connection mid-body
                std::size_t limit = end;
                // Chunks stop at pause_after. With pause_after 100000: offset 0 sends 65536 bytes,
                // offset 65536 sends 34464, and offset 100000 waits on body_gate before
                // continuing.
                if (body->pause_after && offset < *body->pause_after) limit = std::min(limit, *body->pause_after);
                std::size_t n = std::min<std::size_t>(limit - offset, 64 * 1024);
                if (!sink.write(body->body.data() + offset, n)) return false;
                std::lock_guard guard(lock_);
                routes_[key].sent += n;
                return true;
            },
            [this, key](bool) { finished(key); });
    };
    // The pattern ".*" sends every path of these four methods to the same handler.
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    int listen_fd = -1;
    server_->set_socket_options([&listen_fd](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The listening descriptor is kept so its backlog can be raised after the bind.
        listen_fd = fd;
    });
    // Binds to a free port on loopback only.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("mock HTTPS server cannot bind");
    // The library listens with a backlog of 5; a burst of parallel connects
    // would then lose SYNs and wait a second for the retry.
    if (listen_fd >= 0) ::listen(listen_fd, 1024);
    // The accept loop runs on its own thread, and the destructor joins it.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The library's stop() does nothing before its accept loop has begun, so
    // a service that ends at once (a test that makes no request) would hang
    // its destructor: return only once the loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MockHttps::~MockHttps() {
    {
        // Gates are opened before stop() so handlers held on them can return and the join can
        // finish.
        std::lock_guard guard(lock_);
        ending_ = true;
        for (auto& g : gates_) g->open();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string MockHttps::origin() const {
    return std::string(scheme_ == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string MockHttps::key_of(const std::string& url) {
    std::string rest = url;
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    auto slash = rest.find('/');
    std::string host = ascii_lower(rest.substr(0, slash));
    if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    return host + path;
}

void MockHttps::serve(const std::string& url, Reply reply) {
    // The copy of the reply is the handler's own: no lease needed.
    set_route(url, [reply](const RecordedRequest&) { return reply; }, nullptr);
}

RouteLease MockHttps::route(const std::string& url, Handler handler) {
    RouteLease lease;
    lease.use_ = std::make_shared<RouteLease::Use>();
    set_route(url, std::move(handler), lease.use_);
    return lease;
}

// Replacing the handler keeps the route's failure count and counters.
void MockHttps::set_route(const std::string& url, Handler handler, std::shared_ptr<RouteLease::Use> lease) {
    std::lock_guard guard(lock_);
    Route& route = routes_[key_of(url)];
    route.handler = std::move(handler);
    route.lease = std::move(lease);
}

// Overwrites any earlier count, creates the route if needed, and takes precedence over the handler
// in answer().
void MockHttps::fail_next(const std::string& url, int times, Reply reply) {
    std::lock_guard guard(lock_);
    auto& r = routes_[key_of(url)];
    r.fail_times = times;
    r.failure = std::move(reply);
}

Reply MockHttps::answer(const RecordedRequest& request, std::string& key) {
    std::string path = request.path.substr(0, request.path.find('?'));
    Handler handler;
    std::shared_ptr<RouteLease::Use> lease;
    Reply reply;
    bool fixed = false;
    {
        std::lock_guard guard(lock_);
        // Logging comes before any gate wait, so wait_for_requests sees a request that is still
        // being held.
        log_.push_back(request);
        key = request.host + path;
        auto it = routes_.find(key);
        // Lookup order is exact host and path first, then "*" with the path.
        if (it == routes_.end()) {
            auto any = routes_.find("*" + path);
            if (any != routes_.end()) {
                it = any;
                key = any->first;
            }
        }
        if (it == routes_.end()) {
            key = request.host + path;
            // An unrouted URL still gets a Route, so its counters exist and finished() can find
            // it.
            it = routes_.emplace(key, Route{}).first;
        }
        Route& route = it->second;
        ++route.active;
        route.max_active = std::max(route.max_active, route.active);
        if (route.fail_times > 0) {
            --route.fail_times;
            reply = route.failure;
            fixed = true;
        } else if (route.handler) {
            // The handler is copied so it runs outside the lock: concurrent calls overlap, and a
            // handler may call back into the service without deadlocking.
            handler = route.handler;
            lease = route.lease;
        } else {
            reply = Reply{.status = 404, .body = "not found", .content_type = "text/plain"};
            fixed = true;
        }
    }
    // Wakes wait_for_requests only after the lock is released.
    arrived_.notify_all();
    if (!fixed) {
        if (!lease) {
            reply = handler(request);
        } else if (lease->enter()) {
            // The guard calls leave() even if the handler throws, so end() cannot wait forever.
            struct Leave {
                RouteLease::Use& use;
                ~Leave() { use.leave(); }
            } leave{*lease};
            reply = handler(request);
        } else {
            reply = Reply{.status = 404, .body = "route ended", .content_type = "text/plain"};
        }
    }
    std::lock_guard guard(lock_);
    // Registering the gates lets the destructor open them.
    if (reply.gate) gates_.push_back(reply.gate);
    if (reply.body_gate) gates_.push_back(reply.body_gate);
    // A request that came in while the service ends is not held: the end
    // opened the gates it knew of before this reply's were known.
    if (ending_)
        for (const auto& g : {reply.gate, reply.body_gate})
            if (g) g->open();
    return reply;
}

void MockHttps::finished(const std::string& key) {
    --in_flight_;
    std::lock_guard guard(lock_);
    // The key always exists, because answer() created or found it.
    --routes_[key].active;
}

std::vector<RecordedRequest> MockHttps::requests() const {
    std::lock_guard guard(lock_);
    return log_;
}

// Matches the exact host and path without the query. Requests served by a "*" route count under
// their own host.
std::size_t MockHttps::count(const std::string& url) const {
    std::string key = key_of(url);
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& r : log_)
        if (r.host + r.path.substr(0, r.path.find('?')) == key) ++n;
    return n;
}

bool MockHttps::wait_for_requests(const std::string& url, std::size_t n, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string key = key_of(url);
    std::unique_lock guard(lock_);
    // The count is rechecked on each notify from answer(), and the fixed deadline keeps spurious
    // wakeups from extending the wait.
    return arrived_.wait_until(guard, deadline, [&] {
        std::size_t seen = 0;
        for (const auto& r : log_)
            if (r.host + r.path.substr(0, r.path.find('?')) == key) ++seen;
        return seen >= n;
    });
}

int MockHttps::max_in_flight(const std::string& url) const {
    std::lock_guard guard(lock_);
    auto it = routes_.find(key_of(url));
    // Returns 0 for a URL that was never routed or requested.
    return it == routes_.end() ? 0 : it->second.max_active;
}

std::uint64_t MockHttps::bytes_sent(const std::string& url) const {
    std::lock_guard guard(lock_);
    auto it = routes_.find(key_of(url));
    return it == routes_.end() ? 0 : it->second.sent;
}

std::vector<std::string> MockHttps::connect_to() const {
    std::vector<std::string> out;
    // Every known host on port 443 is pointed at this service's port.
    for (auto host : hosts::kAllHosts)
        out.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port_));
    return out;
}

TransportOverride MockHttps::transport(RetryTiming retry) const {
    TransportOverride t;
    t.connect_to = connect_to();
    t.extra_ca_pem = ca_pem();
    t.retry = std::move(retry);
    return t;
}

HttpClient MockHttps::client(RetryTiming retry) const {
    auto built = build_http_client_for_tests(transport(std::move(retry)));
    // A client that fails to build throws with the builder's error text.
    if (!built) throw std::runtime_error("test client: " + built.error().text());
    return std::move(*built);
}

RetryTiming MockHttps::fast_retries() {
    RetryTiming t;
    // Only the first pause is set; the other timing fields keep their defaults.
    t.first_pause = std::chrono::milliseconds(1);
    return t;
}

const std::string& MockHttps::ca_pem() { return pki().ca_pem; }

// Encoded again on each call, unlike ca_pem, which is cached.
std::string MockHttps::server_pem() { return to_pem(pki().server); }

std::filesystem::path MockHttps::ca_file() {
    static const std::filesystem::path path = [] {
        // The process id in the name keeps parallel test processes from sharing one file; the file
        // is written once per process.
        auto p = std::filesystem::temp_directory_path() / ("qm-test-ca-" + std::to_string(::getpid()) + ".pem");
        std::ofstream(p, std::ios::binary | std::ios::trunc) << ca_pem();
        return p;
    }();
    return path;
}

}  // namespace quillomere::test
