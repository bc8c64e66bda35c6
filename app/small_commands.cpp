/*
 * Pure checks behind the shell's small commands: a UTF-8 validator, a parser for the MemTotal line
 * of /proc/meminfo, and the test that a link is an https URL with an acceptable host. decode_at is
 * the shared step. is_utf8 loops over it, and open_url_allowed uses it to see each code point and
 * refuse controls and spaces. Host checking reads hosts the way a URL parser does: percent escapes
 * decoded, forbidden characters refused, and a host ending in a numeric label required to be a
 * whole IPv4 address.
 */
#include "small_commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillomere {

namespace {

// Decodes one UTF-8 sequence at `i`; nullopt when it is invalid.
std::optional<char32_t> decode_at(std::string_view s, std::size_t& i) {
    // i must be below s.size(). It is advanced only on success, past the whole sequence.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return std::nullopt;
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min refuses overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails. Surrogates
    // and values past 0x10FFFF are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool is_space_or_control(char32_t c) {
    // C0 controls with space, DEL and the C1 controls. The switch adds the no-break space, other
    // Unicode spaces and U+2000 to U+200A.
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_ascii_space(std::string_view s) {
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    return s;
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
    // A bare "0x" is zero, and so is "00", which is read as octal "0".
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        // Example: "08" is octal and digit 8 is not below 8, so it fails. "0x1G" fails on G, which
        // maps to 99.
        if (digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; no overflow
    }
    return value;
}

// Whether the last label is a number, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::vector<std::string_view> labels) {
    // A trailing empty label from a final dot, as in "1.2.3.4.", is skipped. A host made of one
    // empty label has no number.
    if (labels.back().empty()) {
        if (labels.size() == 1) return false;
        labels.pop_back();
    }
    std::string_view last = labels.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    // Besides all digits, a last label counts as numeric when it is valid hex after "0x", such as
    // "0x1f". A word like "cafe" does not.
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

}  // namespace

bool is_url_domain_host(std::string_view host) {
    // Percent escapes are decoded first ("ex%41mple.com" is example.com); a
    // "%" that starts no escape stays and is refused below.
    std::string decoded;
    for (std::size_t i = 0; i < host.size(); ++i) {
        auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
        if (host[i] == '%' && i + 2 < host.size() && hex(host[i + 1]) >= 0 && hex(host[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex(host[i + 1]) * 16 + hex(host[i + 2])));
            i += 2;
        } else {
            decoded.push_back(host[i]);
        }
    }
    // The decoded bytes must still be UTF-8, so "%FF", which decodes to a lone 0xFF, is refused.
    if (decoded.empty() || !is_utf8(decoded)) return false;
    for (char ch : decoded) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
        // A "%" that starts no escape, or one produced by "%25", is refused here too.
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
    // Example: "example.1" ends in a number but is no IPv4 address, so it is refused.
    // "example.com" passes without the numeric check.
    if (ends_in_a_number(labels)) return is_ipv4_host(labels);
    return true;
}

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!decode_at(text, i)) return false;
    return true;
}

std::uint64_t parse_meminfo_total_mb(std::string_view meminfo) {
    if (!is_utf8(meminfo)) return 0;
    std::size_t pos = 0;
    // pos can equal the size after a final newline, giving one empty last line. The loop returns
    // at the first MemTotal line found.
    while (pos <= meminfo.size()) {
        std::size_t end = meminfo.find('\n', pos);
        std::string_view line = meminfo.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        constexpr std::string_view kKey = "MemTotal:";
        if (line.starts_with(kKey)) {
            std::string_view rest = trim_ascii_space(line.substr(kKey.size()));
            while (rest.ends_with("kB")) rest.remove_suffix(2);
            rest = trim_ascii_space(rest);
            if (rest.starts_with('+')) rest.remove_prefix(1);
            if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 0;
            std::uint64_t kb = 0;
            // from_chars fails on a value too large for 64 bits, which also gives 0. Example:
            // "MemTotal:  16318480 kB" gives 16318480 / 1024 = 15936, rounded down.
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
            if (ec != std::errc() || p != rest.data() + rest.size()) return 0;
            return kb / 1024;
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return 0;
}

bool open_url_allowed(std::string_view url) {
    // The length cap counts bytes and is checked before any decoding.
    if (url.size() > 2000) return false;
    std::size_t i = 0;
    while (i < url.size()) {
        auto cp = decode_at(url, i);
        // An invalid UTF-8 sequence also ends the check, so the later steps can treat the text as
        // bytes.
        if (!cp || is_space_or_control(*cp)) return false;
    }
    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (std::size_t k = 0; k < colon; ++k) {
        char c = url[k];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (k > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
        // The scheme is lowercased, so "HTTPS" and "Https" both pass the test below.
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    if (scheme != "https") return false;
    // The authority of a special URL: slashes of either kind are skipped; it
    // ends at the first "/", "\", "?" or "#".
    std::string_view rest = url.substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        // An unclosed bracket or an empty "[]" is refused. After "]" only nothing or ":" followed
        // by a port may come.
        if (close == std::string_view::npos || close == 1) return false;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && !port.starts_with(':')) return false;
        if (!port.empty()) port.remove_prefix(1);
    } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
        port = host.substr(c + 1);
        host = host.substr(0, c);
    }
    if (host.empty()) return false;
    // Only hosts outside brackets go through is_url_domain_host.
    if (!host.starts_with('[') && !is_url_domain_host(host)) return false;
    if (!port.empty()) {
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        unsigned value = 0;
        auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars fails past the range of unsigned, and the value must be at most 65535, so
        // "65536" is refused.
        if (err != std::errc() || end != port.data() + port.size() || value > 65535) return false;
    }
    return true;
}

}  // namespace quillomere
