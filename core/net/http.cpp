// The client's face: the request and response records, form encoding, the
// texts of status and decoding errors, and the waiting calls on top of
// HttpClient::start. The engine that carries every transfer, and the
// builders of a client, are in http_engine.cpp.
#include "net/http.hpp"

#include <charconv>
#include <future>

#include "base/text.hpp"

namespace quillomere {

// Codes missing from the table, such as 306 or 299, fall to the default, so status_error still
// gets a complete text for any code.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

Error status_error(long status, const std::string& url) {
    // The prefix depends only on the range, with both ends inclusive. For example, 503 with URL U
    // gives "HTTP status server error (503 Service Unavailable) for url (U)", while 302 or 600
    // take the plain "HTTP status error (" prefix.
    const char* kind = status >= 400 && status <= 499   ? "HTTP status client error ("
                       : status >= 500 && status <= 599 ? "HTTP status server error ("
                                                        : "HTTP status error (";
    return Error(kind + std::to_string(status) + " " + std::string(reason_phrase(status)) + ") for url (" + url + ")");
}

Status check_status(const HttpResponse& response) {
    // Only 400 to 599 fail, so 1xx, 2xx, 3xx and anything from 600 upward pass. The URL is the
    // response's own, which after redirects is the final hop's URL.
    if (response.status >= 400 && response.status <= 599) return fail(status_error(response.status, response.url));
    return {};
}

// The cause is moved in, not copied, and becomes the inner message under the fixed context text.
Error decode_error(Error cause) { return std::move(cause).context("error decoding response body"); }

std::string form_encode(const FormPairs& pairs) {
    // Each byte outside the kept set is written as its high nibble then its low nibble, indexing
    // this table; for example, 0xE9 gives 14 and 9, so "%E9". The loop reads unsigned char so that
    // bytes of 0x80 and above shift as 0 to 255.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&out](std::string_view text) {
        for (unsigned char c : text) {
            // "~" is not in this set, so it becomes "%7E". A literal "+" is escaped as "%2B",
            // which keeps it apart from an encoded space: {"q", "a b+c"} gives "q=a+b%2Bc".
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    for (const auto& [key, value] : pairs) {
        // Every pair adds at least "=", so out is empty only before the first pair and "&" falls
        // only between pairs. An empty key and value still yield "=".
        if (!out.empty()) out += '&';
        put(key);
        out += '=';
        put(value);
    }
    return out;
}

HttpRequest& HttpRequest::query(const FormPairs& pairs) {
    // Empty pairs leave the URL untouched, so no bare "?" is added.
    if (pairs.empty()) return *this;
    // The fragment, if any, stays at the end.
    std::string fragment;
    if (auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.resize(hash);
    }
    // Without a query a "?" is added. A "?" that ends the URL, or a query already ending in "&",
    // gets no separator, so "x?" with {"a","1"} gives "x?a=1".
    auto q = url.find('?');
    if (q == std::string::npos)
        url += '?';
    else if (q + 1 < url.size() && url.back() != '&')
        url += '&';
    url += form_encode(pairs);
    url += fragment;
    return *this;
}

namespace {

void set_body(HttpRequest& request, std::string body, std::string_view content_type) {
    // Any body setter forces POST. It drops every Content-Type already present, whatever its
    // letter case, so only one is sent; the last of form or json called wins.
    request.method = "POST";
    request.body = std::move(body);
    std::erase_if(request.headers, [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
    request.headers.emplace_back("Content-Type", std::string(content_type));
}

}  // namespace

HttpRequest& HttpRequest::form(const FormPairs& pairs) {
    set_body(*this, form_encode(pairs), "application/x-www-form-urlencoded");
    return *this;
}

HttpRequest& HttpRequest::json(const nlohmann::ordered_json& value) {
    set_body(*this, to_compact(value), "application/json");
    return *this;
}

// The same body as the ordered overload, for the unordered JSON type, through the same to_compact.
HttpRequest& HttpRequest::json(const nlohmann::json& value) {
    set_body(*this, to_compact(value), "application/json");
    return *this;
}

// Reads the first Content-Length only.
std::optional<std::uint64_t> HttpResponse::content_length() const {
    auto text = header("content-length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Anything that is not only digits fails, such as "12abc", "-1" or "+5". A value beyond 64
    // bits makes from_chars report an error, so the length counts as absent rather than wrapped.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // A linear scan that returns the first matching header, so a repeated header shows only its
    // first value.
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name)) return v;
    return std::nullopt;
}

// ---- Waiting calls ----------------------------------------------------------

Result<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
    // The caller blocks on the future until the engine calls on_done. The lambda refers to done,
    // which lives until future.get returns, and that happens only after on_done has set the value.
    std::promise<Result<HttpResponse>> done;
    auto future = done.get_future();
    AsyncRequest async;
    async.request = request;
    async.stop = std::move(stop);
    async.on_done = [&done](Result<HttpResponse> r) { done.set_value(std::move(r)); };
    start(std::move(async));
    return future.get();
}

Result<HttpResponse> HttpClient::send_streamed(const HttpRequest& request, const HeadCallback& on_head,
                                               const DataCallback& on_data, std::stop_token stop) const {
    std::promise<Result<HttpResponse>> done;
    auto future = done.get_future();
    AsyncRequest async;
    async.request = request;
    async.stop = std::move(stop);
    // on_head is wrapped only when the caller gave one, so an empty callback leaves the engine's
    // head step unset. on_data is always installed, so the engine never keeps the body and the
    // result's body stays empty. Both wrappers refer to the caller's callbacks, which outlive the
    // wait below.
    if (on_head) async.on_head = [&on_head](const HttpResponse& head) { return on_head(head); };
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
    // The 64 MiB cap applies to every text or JSON GET, and a larger body fails before any status
    // check.
    request.max_body = kJsonBodyCap;
    QM_TRY(auto response, send(request, std::move(stop)));
    // The status is checked only after the whole body has arrived; a 404 page is read, then
    // refused.
    QM_TRY_STATUS(check_status(response));
    return std::move(response.body);
}

Result<JsonValue> HttpClient::get_json(const std::string& url, const HttpHeaders& headers,
                                       std::stop_token stop) const {
    QM_TRY(auto text, get_text(url, headers, std::move(stop)));
    // Transport, status and size errors from get_text return before decoding; only a body that
    // does not parse or read as JsonValue becomes decode_error.
    return decode_json_body<JsonValue>(text);
}

}  // namespace quillomere
