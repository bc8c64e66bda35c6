// The one shared HTTP client (contract; the implementation lives in http.cpp).
//
// HTTPS only, user agent "pimvaro/quillomere/0.17.6", HTTP/1.1, connect
// time-out 15 s, overall 300 s, at most 10 redirects, proxies from the
// environment, root certificates compiled in. One engine thread drives one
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

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;          // extra request headers
    std::optional<std::string> body;
};

struct HttpResponse {
    long status = 0;
    std::string url;      // the final URL after redirects
    HttpHeaders headers;  // of the final response, names lower-cased
    std::string body;
    // First value of a header (name compared ignoring case), if present.
    std::optional<std::string> header(std::string_view name) const;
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
    // Sends one request and reads the whole body. Any status is a success
    // here; transport failures (refused scheme, connection, TLS, time-out,
    // too many redirects, stop) are errors.
    Result<HttpResponse> send(const HttpRequest& request, std::stop_token stop = {}) const;

    // Like send, but hands the body to `on_data` as it arrives instead of
    // keeping it; returning false from on_data aborts the transfer. The
    // returned response has an empty body.
    using DataCallback = std::function<bool(std::string_view chunk)>;
    Result<HttpResponse> send_streamed(const HttpRequest& request, const DataCallback& on_data,
                                       std::stop_token stop = {}) const;

    // GET helpers that also fail on a status outside 200..299 with
    // "HTTP status {code} {reason} for url ({url})".
    Result<std::string> get_text(const std::string& url, const HttpHeaders& headers = {},
                                 std::stop_token stop = {}) const;
    Result<JsonValue> get_json(const std::string& url, const HttpHeaders& headers = {},
                               std::stop_token stop = {}) const;

    // Starts a request and returns at once; see AsyncRequest.
    void start(AsyncRequest request) const;

    const RetryTiming& retry_timing() const;

    std::shared_ptr<HttpEngine> engine() const { return engine_; }
    explicit HttpClient(std::shared_ptr<HttpEngine> engine) : engine_(std::move(engine)) {}

private:
    std::shared_ptr<HttpEngine> engine_;
};

// The error of a response whose status is outside 200..299:
// "HTTP status {code} {reason} for url ({url})".
Error status_error(long status, const std::string& url);

// Texts of the client's own refusals and failures.
inline constexpr const char* kSchemeNotAllowed = "URL scheme is not allowed";
inline constexpr const char* kCancelled = "cancelled";

inline constexpr const char* kUserAgent = "pimvaro/quillomere/" QM_VERSION;

// Built once at start-up. Fails only when the TLS setup fails.
Result<HttpClient> build_http_client();
Result<HttpClient> build_http_client_for_tests(TransportOverride transport);

}  // namespace quillomere
