// The one shared HTTP client (contract; the records, texts and waiting calls
// live in http.cpp, the engine thread and the builders in http_engine.cpp,
// the checks of requests and redirect targets in request_checks.cpp).
//
// HTTPS only, user agent "pimvaro/quillomere/0.17.6", HTTP/1.1, connect
// time-out 15 s, overall 300 s, at most 10 redirects, proxies from the
// environment, root certificates compiled in. Every request takes a stop
// token. One engine thread drives one
// curl multi handle for every transfer; HttpClient handles are cheap copies
// that share it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace quillomere {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Query or form pairs, in the order they are sent.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Caps for bodies read whole into memory (HttpRequest::max_body); a larger
// body fails like a malformed reply.
inline constexpr std::uint64_t kJsonBodyCap = 64ull << 20;   // catalogue, account and update JSON
inline constexpr std::uint64_t kSkinImageCap = 1ull << 20;   // a player's skin image

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;          // extra request headers
    std::optional<std::string> body;
    // The body carries a code or token: it is never sent to another host on
    // a 307 or 308 redirect (the request fails instead).
    bool secret_body = false;
    // Largest body kept in memory; nothing means no cap. Streamed bodies go
    // to the caller, who counts them.
    std::optional<std::uint64_t> max_body;

    // Appends the pairs to the URL's query, form-encoded (see form_encode).
    HttpRequest& query(const FormPairs& pairs);
    // A form body: Content-Type "application/x-www-form-urlencoded".
    HttpRequest& form(const FormPairs& pairs);
    // A compact JSON body: Content-Type "application/json".
    HttpRequest& json(const nlohmann::ordered_json& value);
    HttpRequest& json(const nlohmann::json& value);
};

// The application/x-www-form-urlencoded serializer: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX" (upper-case hex);
// pairs are joined as k=v&k=v.
std::string form_encode(const FormPairs& pairs);

struct HttpResponse {
    long status = 0;
    std::string url;      // the final URL after redirects
    HttpHeaders headers;  // of the final response, names lower-cased
    std::string body;
    // First value of a header (name compared ignoring case), if present.
    std::optional<std::string> header(std::string_view name) const;
    // The length the response announces (Content-Length), if it is a number.
    std::optional<std::uint64_t> content_length() const;
};

// The pauses of the download engine's retries: first_pause, doubled after
// each failed attempt (0.5, 1, 2, 4 and 8 s in production). Carried by the
// client so every download through it uses the same pauses; tests scale them
// down through the transport override.
struct RetryTiming {
    std::chrono::milliseconds first_pause{500};
    // Told of every pause just before it is taken (tests record them).
    std::function<void(std::chrono::milliseconds)> on_pause;
};

// Test-only: how tests point the client at loopback services while every host
// name and host check stays real. Only build_http_client_for_tests takes it;
// no setting, environment variable or command reaches it. A client built
// with it also ignores proxy variables, so tests never leave the machine.
struct TransportOverride {
    std::vector<std::string> connect_to;  // "host:port:127.0.0.1:port" (curl CONNECT_TO form)
    std::string extra_ca_pem;              // a test CA added to the compiled-in roots
    RetryTiming retry;                     // scaled-down retry pauses
};

// One request started without waiting: the callbacks run on the engine
// thread and must be quick (no blocking, no further waits on the client).
struct AsyncRequest {
    HttpRequest request;
    // The final response's status and headers (body empty), before any of
    // its body; returning false aborts the transfer.
    std::function<bool(const HttpResponse& head)> on_head;
    // Each body chunk of the final response, with its status; returning false
    // aborts the transfer. Without it the body is kept in the response.
    std::function<bool(long status, std::string_view chunk)> on_data;
    // Called exactly once, also on failure and on stop.
    std::function<void(Result<HttpResponse>)> on_done;
    std::stop_token stop;
};

class HttpEngine;  // the engine thread and its multi handle

class HttpClient {
public:
    // Sends one request and reads the whole body (up to request.max_body).
    // Any status is a success here; a request that cannot be built ("builder
    // error", no connection made), transport failures (connection, TLS,
    // time-out, too many redirects, a refused redirect), a body over its cap
    // and a stop are errors.
    Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop) const;

    // Like send, but shows the final response's status and headers to
    // `on_head` before any of its body, then hands the body to `on_data` as
    // it arrives instead of keeping it. Returning false from either aborts
    // the transfer (the result is then an error). The returned response has
    // an empty body.
    using HeadCallback = std::function<bool(const HttpResponse& head)>;
    using DataCallback = std::function<bool(std::string_view chunk)>;
    Result<HttpResponse> send_streamed(const HttpRequest& request, const HeadCallback& on_head,
                                       const DataCallback& on_data, std::stop_token stop) const;

    // GET helpers with the JSON cap (kJsonBodyCap) that also fail on a status
    // of 400 to 599 (check_status). get_json decodes as decode_json_body.
    Result<std::string> get_text(const std::string& url, const HttpHeaders& headers, std::stop_token stop) const;
    Result<JsonValue> get_json(const std::string& url, const HttpHeaders& headers, std::stop_token stop) const;

    // Starts a request and returns at once; see AsyncRequest.
    void start(AsyncRequest request) const;

    const RetryTiming& retry_timing() const;

    std::shared_ptr<HttpEngine> engine() const { return engine_; }
    explicit HttpClient(std::shared_ptr<HttpEngine> engine) : engine_(std::move(engine)) {}

private:
    std::shared_ptr<HttpEngine> engine_;
};

// The standard reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The status error: "HTTP status client error (404 Not Found) for url (U)"
// for 400 to 499, "HTTP status server error (...)" for 500 to 599. For other
// codes it reads "HTTP status error (...)"; check_status never gives those.
Error status_error(long status, const std::string& url);
// Fails with status_error for a status of 400 to 599; anything else passes.
Status check_status(const HttpResponse& response);

// A response body that does not decode: "error decoding response body" with
// the reader's message as cause.
Error decode_error(Error cause);

// Reads a body as one JSON value and then as a T (through read_json); any
// failure is decode_error with the JSON reader's message.
template <class T>
Result<T> decode_json_body(std::string_view body) {
    auto value = parse_json(body);
    if (!value) return fail(decode_error(std::move(value.error())));
    T out{};
    if (auto read = read_json(*value, out); !read) return fail(decode_error(std::move(read.error())));
    return out;
}

// Texts of the client's own refusals and failures.
inline constexpr const char* kSchemeNotAllowed = "URL scheme is not allowed";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kBuilderError = "builder error";

inline constexpr const char* kUserAgent = "pimvaro/quillomere/" QM_VERSION;

// Built once at start-up without any call into libcurl or OpenSSL: the
// engine thread starts with the first request, sets up libcurl and reads the
// compiled-in root certificates before its first transfer (a transfer fails
// with "TLS setup: ..." should they not be usable, and every request with
// "cannot create the transfer engine" should libcurl not give a transfer
// list). Fails only when a test CA does not parse.
Result<HttpClient> build_http_client();
Result<HttpClient> build_http_client_for_tests(TransportOverride transport);

// The update check's own client for a local update server: `origin_url` must
// be an "http" URL whose host is exactly "127.0.0.1" (any port). It reaches
// only that host and port (http or https), follows no redirect that leaves
// them, sends no user agent, uses no proxy and gives up after 60 s overall.
// The shared client keeps refusing plain http.
Result<HttpClient> build_loopback_http_client(std::string_view origin_url);
inline constexpr std::chrono::seconds kLoopbackOverallTimeout{60};

}  // namespace quillomere
