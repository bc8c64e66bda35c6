#include "net/hosts.hpp"

#include <charconv>

#include "base/text.hpp"

namespace quillomere {

namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

}  // namespace

std::optional<UrlHost> parse_url_host(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    auto colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string_view scheme = url.substr(0, colon);
    if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return std::nullopt;
    for (char c : scheme)
        if (!is_scheme_char(c)) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find_first_of("@\\%") != std::string_view::npos) return std::nullopt;

    UrlHost out;
    out.scheme = ascii_lower(scheme);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto pc = authority.find(':'); pc != std::string_view::npos) {
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    out.host = ascii_lower(host);
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
        bool is_default = (out.scheme == "https" && value == 443) || (out.scheme == "http" && value == 80);
        if (!is_default) out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

std::optional<std::string> parse_https_host(std::string_view url) {
    auto parsed = parse_url_host(url);
    if (!parsed || parsed->scheme != "https") return std::nullopt;
    return std::move(parsed->host);
}

}  // namespace quillomere
