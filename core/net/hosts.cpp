/*
 * Splits URLs into scheme, slashes, authority and the rest, and judges their hosts. The host
 * checks follow URL-parser number rules, so hex and octal IPv4 parts are recognised. split_url
 * does the raw split, and parse_url_host adds strict shape rules and lower-casing on top of it.
 * open_url_allowed combines a code-point scan, the split and the domain or IPv4 check.
 */
#include "net/hosts.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/text.hpp"

namespace quillomere {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// One part of an IPv4 address as a URL parser reads it: decimal, "0x" hex or
// leading-zero octal; nothing for anything else.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" prefix with no digits after it reads as 0, and "0" alone reads as decimal 0. For
    // example, "0x1F" gives 31, "017" gives 15, and "08" gives nothing because 8 is not an octal
    // digit.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Clamping to 2^32 keeps the value rejected by every later bound, since no part may reach
        // 2^32.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; no overflow
    }
    return value;
}

// Whether the last label is a number, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::vector<std::string_view> labels) {
    // A trailing dot leaves one empty last label, which is dropped; a host that is only "." has
    // nothing left and is not numeric.
    if (labels.back().empty()) {
        if (labels.size() == 1) return false;
        labels.pop_back();
    }
    std::string_view last = labels.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    // A last label that is not all decimal digits counts as a number only in "0x" form, so "0xZ"
    // stays a domain label.
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

bool is_ipv4_host(std::vector<std::string_view> labels) {
    if (labels.back().empty() && labels.size() > 1) labels.pop_back();
    if (labels.size() > 4) return false;
    std::vector<std::uint64_t> numbers;
    for (auto label : labels) {
        auto n = ipv4_number(label);
        if (!n) return false;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return false;
    return numbers.back() < (1ull << (8 * (5 - numbers.size())));
}

// ASCII white space and control characters: the space, C0 and DEL.
bool is_ascii_space_or_control(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

// White space and control characters of every kind: C0, DEL, C1 and the
// Unicode space separators.
bool is_space_or_control(char32_t c) {
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::optional<std::string_view> url_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, colon);
    // The scheme must start with a letter and hold only letters, digits, "+", "-" and ".".
    if (!is_ascii_letter(scheme[0]) || !std::all_of(scheme.begin(), scheme.end(), is_scheme_char)) return std::nullopt;
    return scheme;
}

std::optional<UrlParts> split_url(std::string_view url) {
    const auto scheme = url_scheme(url);
    if (!scheme) return std::nullopt;
    UrlParts out;
    out.scheme = *scheme;
    std::string_view rest = url.substr(scheme->size() + 1);
    // Any run of "/" or "\" after the colon, including none, is kept as the slashes.
    const auto authority_start = std::min(rest.find_first_not_of("/\\"), rest.size());
    out.slashes = rest.substr(0, authority_start);
    rest.remove_prefix(authority_start);
    const auto authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    out.authority = rest.substr(0, authority_end);
    out.rest = rest.substr(authority_end);

    std::string_view host = out.authority;
    // Everything up to the last "@" is user information and is left out of the host.
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    std::string_view port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        // An unclosed "[" or an empty "[]" is refused; a bracketed host keeps its brackets.
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        std::string_view after = host.substr(close + 1);
        if (!after.empty() && after[0] != ':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
        host = host.substr(0, close + 1);
    } else if (auto pc = host.find(':'); pc != std::string_view::npos) {
        port = host.substr(pc + 1);
        host = host.substr(0, pc);
    }
    if (host.empty()) return std::nullopt;
    out.host = host;
    // A port that is present but empty, as in "host:", leaves the port unset.
    if (!port.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars refuses a sign and any trailing text; leading zeros are accepted.
        if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
        out.port = static_cast<std::uint16_t>(value);
    }
    return out;
}

bool is_url_domain_host(std::string_view host) {
    // Percent escapes are decoded first ("ex%41mple.com" is example.com); a
    // "%" that starts no escape stays and is refused below.
    const std::string decoded = percent_decode(host);
    if (decoded.empty() || !is_valid_utf8(decoded)) return false;
    for (char ch : decoded) {
        auto c = static_cast<unsigned char>(ch);
        if (is_ascii_space_or_control(c)) return false;
        if (std::string_view("#%/:<>?@[\\]^|").find(ch) != std::string_view::npos) return false;
    }
    std::vector<std::string_view> labels;
    std::string_view rest = decoded;
    for (;;) {
        auto dot = rest.find('.');
        labels.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // A host whose last label is numeric must be a valid IPv4 address as a whole; every other host
    // passes here.
    if (ends_in_a_number(labels)) return is_ipv4_host(labels);
    return true;
}

bool has_control_or_space(std::string_view url) {
    return std::any_of(url.begin(), url.end(),
                       [](char c) { return is_ascii_space_or_control(static_cast<unsigned char>(c)); });
}

std::optional<UrlHost> parse_url_host(std::string_view url) {
    if (has_control_or_space(url)) return std::nullopt;
    auto parts = split_url(url);
    // Only a URL with exactly two forward slashes and an authority with neither user information
    // nor escapes gets a host.
    if (!parts || parts->slashes != "//" || parts->rest.starts_with('\\') ||
        parts->authority.find_first_of("@%") != std::string_view::npos)
        return std::nullopt;
    UrlHost out;
    out.scheme = ascii_lower(parts->scheme);
    out.host = ascii_lower(parts->host);
    if (parts->port) {
        const bool is_default =
            (out.scheme == "https" && *parts->port == 443) || (out.scheme == "http" && *parts->port == 80);
        if (!is_default) out.port = parts->port;
    }
    return out;
}

std::optional<std::string> parse_https_host(std::string_view url) {
    auto parsed = parse_url_host(url);
    // "https" in any letter case passes, because parse_url_host lowered the scheme first.
    if (!parsed || parsed->scheme != "https") return std::nullopt;
    return std::move(parsed->host);
}

bool open_url_allowed(std::string_view url) {
    // Length is counted in bytes, not code points.
    if (url.size() > 2000) return false;
    for (std::size_t i = 0; i < url.size();) {
        const Utf8Char c = decode_utf8(url, i);
        // Invalid UTF-8 gives no code point and is refused, as is any Unicode space or control
        // character.
        if (!c.cp || is_space_or_control(*c.cp)) return false;
        i += c.len;
    }
    auto parts = split_url(url);
    // Unlike parse_url_host, the slash count is not checked here, so "https:example.com" is split
    // with an empty slashes part.
    if (!parts || !ascii_iequals(parts->scheme, "https")) return false;
    // A bracketed host passes without any further check of its contents.
    return parts->host.starts_with('[') || is_url_domain_host(parts->host);
}

}  // namespace quillomere
