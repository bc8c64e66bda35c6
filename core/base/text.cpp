#include "base/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <utility>
#include <vector>

namespace quillomere {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns the code point and its length,
// or U+FFFD and 1 for a broken sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return {0xFFFD, 1};
    if (len == 1) return {c, 1};
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3F);
    }
    return {cp, len};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string lossy_utf8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b == 0xE0) len = 3, lo = 0xA0;
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
        else if (b == 0xED) len = 3, hi = 0x9F;
        else if (b == 0xF0) len = 4, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) len = 4;
        else if (b == 0xF4) len = 4, hi = 0x8F;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid prefix of the sequence is replaced as one unit.
        std::size_t k = 1;
        while (k < len && i + k < s.size()) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) break;
            ++k;
        }
        if (k == len) {
            out.append(s.substr(i, len));
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [cp, len] = decode_at(text, begin);
        if (!is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        auto [cp, len] = decode_at(text, start);
        if (start + len != end || !is_unicode_space(cp)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    return std::string(text.substr(0, cut));
}

namespace {

// Decodes one code point of valid UTF-8 at `i`.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The C library's Unicode case tables, independent of the process locale.
locale_t unicode_ctype() {
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < valid.size();) cps.push_back(decode(valid, i));
    const locale_t loc = unicode_ctype();
    auto lower = [&](char32_t cp) -> char32_t {
        if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
        if (!loc) return cp;
        return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    };
    auto is_letter = [&](char32_t cp) { return loc && ::iswalpha_l(static_cast<wint_t>(cp), loc); };
    std::string out;
    out.reserve(valid.size());
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const char32_t cp = cps[k];
        if (cp == 0x130) {  // İ lower-cases to "i" and a combining dot above
            out += "i\xCC\x87";
        } else if (cp == 0x3A3) {  // Σ at the end of a word becomes ς
            const bool after_letter = k > 0 && is_letter(cps[k - 1]);
            const bool before_letter = k + 1 < cps.size() && is_letter(cps[k + 1]);
            encode(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
        } else {
            encode(lower(cp), out);
        }
    }
    return out;
}

}  // namespace quillomere
