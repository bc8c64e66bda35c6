/*
 * Builds and reads the Microsoft login window's URLs without network access. make_login_state
 * draws the state value from the kernel's random generator. authorize_url uses HttpRequest only to
 * form-encode a URL and sends nothing. login_navigation sorts each navigation by scheme and host,
 * with the redirect URI checked first. parse_redirect splits the caught redirect with libcurl's
 * URL parser and reads its query through form_value, which parse_redirect calls three times.
 */
#include "accounts/login.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <memory>

#include <curl/curl.h>

#include "base/text.hpp"
#include "net/hosts.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace {

// "+" is a space; "%XX" is a byte; a "%" without two hex digits stays.
std::string form_decode(std::string_view text) { return lossy_utf8(percent_decode(text, true)); }

}  // namespace

std::string make_login_state() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop keeps filling
        // from `got` until all 16 bytes are set.
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) std::abort();  // the kernel's generator cannot fail on a running system
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char* const kHex = "0123456789abcdef";
    // Each byte gives two hex digits, high nibble first, so 16 bytes give the 32-character state.
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string authorize_url(std::string_view client_id, std::string_view state, std::string_view authorize_base,
                          std::string_view redirect_uri) {
    HttpRequest request;
    request.url = std::string(authorize_base);
    request.query({{"client_id", std::string(client_id)},
                   {"response_type", "code"},
                   {"redirect_uri", std::string(redirect_uri)},
                   {"scope", signin::kScope},
                   {"prompt", "select_account"},
                   {"state", std::string(state)}});
    return request.url;
}

LoginNavigation login_navigation(std::string_view url, std::string_view redirect_uri,
                                 std::span<const std::string_view> domains) {
    // This is a text prefix test done before any parsing, so the redirect is caught even when its
    // host would not be in `domains`.
    if (url.starts_with(redirect_uri)) return LoginNavigation::Redirect;
    auto parsed = parse_url_host(url);
    if (!parsed || parsed->scheme != "https" || parsed->host.empty()) return LoginNavigation::Refuse;
    const std::string& host = parsed->host;
    for (std::string_view domain : domains) {
        if (host == domain) return LoginNavigation::Load;
        // The byte before the suffix must be '.': with domain "live.com", host "login.live.com"
        // has '.' at index 5 and loads, while "notlive.com" has 't' there and is refused.
        if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
            return LoginNavigation::Load;
    }
    return LoginNavigation::Refuse;
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty pairs from "&&" or a trailing "&" are skipped. A pair without "=" counts as its
        // key with an empty value.
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (form_decode(key) == name) return form_decode(value);
    }
    return std::nullopt;
}

Result<std::string> parse_redirect(std::string_view url, std::string_view expected_state) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return fail("out of memory");
    std::string text(url);
    // A URL libcurl refuses fails with libcurl's own error text.
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return fail(curl_url_strerror(rc));
    std::string query;
    char* raw = nullptr;
    // A URL without a query leaves `query` empty, so the state lookup below fails as a mismatch.
    if (curl_url_get(parsed.get(), CURLUPART_QUERY, &raw, 0) == CURLUE_OK && raw) {
        query = raw;
        curl_free(raw);
    }
    auto state = form_value(query, "state");
    // The state is checked before "error", so a redirect that does not carry this login's state
    // can never report a denial or hand over a code.
    if (!state || *state != expected_state) return fail("login state mismatch");
    if (auto error = form_value(query, "error")) return fail("login denied: " + *error);
    auto code = form_value(query, "code");
    if (!code) return fail("no code in redirect");
    return std::move(*code);
}

}  // namespace quillomere
