#include "net/request_checks.hpp"

#include <algorithm>
#include <iterator>

#include "base/text.hpp"

namespace quillomere {

namespace {

// The scheme as a URL parser reads it, any case.
bool has_https_scheme(std::string_view url) {
    auto scheme = url_scheme(url);
    return scheme && ascii_iequals(*scheme, "https");
}

// Characters of a header name or method (an HTTP token).
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// A header value may hold visible characters, space, tab and bytes above
// 0x7f; a line feed or any other control character would split the request.
bool is_header_value(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<std::string> refuse_target(const UrlHost& target, const std::optional<UrlHost>& loopback) {
    if (!loopback) {
        if (target.scheme != "https") return kSchemeNotAllowed;
        return std::nullopt;
    }
    if (target.scheme != "http" && target.scheme != "https") return kSchemeNotAllowed;
    auto effective_port = [](const UrlHost& u) -> unsigned { return u.port ? *u.port : u.scheme == "https" ? 443 : 80; };
    if (target.host != loopback->host || effective_port(target) != effective_port(*loopback)) {
        std::string origin = loopback->host;
        if (loopback->port) origin += ":" + std::to_string(*loopback->port);
        return "only " + origin + " may be reached";
    }
    return std::nullopt;
}

std::optional<Error> check_request(const HttpRequest& request, const std::optional<UrlHost>& loopback) {
    const std::string& url = request.url;
    // A URL with control characters is not repeated in the text.
    if (has_control_or_space(url)) return Error("invalid URL").context(kBuilderError);
    auto target = parse_url_host(url);
    if (!target) {
        // Schemes are refused by name, whatever else is wrong with the URL.
        if (!has_https_scheme(url) && !loopback)
            return Error(kSchemeNotAllowed).context(std::string(kBuilderError) + " for url (" + url + ")");
        return Error("invalid URL").context(kBuilderError);
    }
    if (auto why = refuse_target(*target, loopback))
        return Error(*why).context(std::string(kBuilderError) + " for url (" + url + ")");
    if (!is_token(request.method)) return Error("invalid HTTP method").context(kBuilderError);
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return Error("invalid header name").context(kBuilderError);
        // The value may be a key: only the header's name is named.
        if (!is_header_value(value)) return Error("invalid value of header " + name).context(kBuilderError);
    }
    return std::nullopt;
}

Error redirect_error(std::string why, const std::string& url) {
    return Error(std::move(why)).context("error following redirect for url (" + url + ")");
}

Result<UrlHost> check_redirect_target(const std::string& from, const std::string& next,
                                      const std::optional<UrlHost>& loopback) {
    // A target that host checks would refuse (user information, white space,
    // control characters) is refused here too; its text is not repeated.
    auto to = has_control_or_space(next) ? std::nullopt : parse_url_host(next);
    if (!to) {
        if (!has_https_scheme(next) && !loopback && !has_control_or_space(next))
            return fail(redirect_error(kSchemeNotAllowed, next));
        return fail(redirect_error("redirect to an invalid URL", from));
    }
    if (auto why = refuse_target(*to, loopback)) return fail(redirect_error(std::move(*why), next));
    return std::move(*to);
}

bool is_secret_header(std::string_view name) {
    static constexpr std::string_view kSecret[] = {"authorization", "proxy-authorization", "cookie", "x-api-key"};
    std::string n = ascii_lower(name);
    return std::find(std::begin(kSecret), std::end(kSecret), n) != std::end(kSecret);
}

}  // namespace quillomere
