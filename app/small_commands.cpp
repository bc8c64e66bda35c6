#include "small_commands.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quillomere {

namespace {

// Decodes one UTF-8 sequence at `i`; nullopt when it is invalid.
std::optional<char32_t> decode_at(std::string_view s, std::size_t& i) {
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
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

bool is_space_or_control(char32_t c) {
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

}  // namespace

bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!decode_at(text, i)) return false;
    return true;
}

std::uint64_t parse_meminfo_total_mb(std::string_view meminfo) {
    if (!is_utf8(meminfo)) return 0;
    std::size_t pos = 0;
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
    if (url.size() > 2000) return false;
    std::size_t i = 0;
    while (i < url.size()) {
        auto cp = decode_at(url, i);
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
    if (!host.starts_with('[')) {
        constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
        if (host.find_first_of(kForbidden) != std::string_view::npos) return false;
    }
    if (!port.empty()) {
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return false;
    }
    return true;
}

}  // namespace quillomere
