/*
 * UTF-8 text helpers built on a single decoder, decode_utf8, which every scanning function calls
 * while advancing by the returned len (or by broken_len in lossy_utf8). Trimming and splitting
 * test each decoded character against a fixed white space list, and bytes with no code point are
 * never white space. Lower-casing and the letter test use the C library's "C.UTF-8" character
 * tables, opened once through newlocale; if that locale cannot be opened, non-ASCII characters
 * stay as they are and are never letters. The rest are byte-level ASCII, percent-escape and Base64
 * helpers that do not decode UTF-8.
 */
#include "base/text.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <iterator>
#include <locale.h>
#include <utility>
#include <vector>

namespace quillomere {

namespace {

// White space is a character: bytes of an invalid sequence never are.
bool is_unicode_space(const Utf8Char& d) {
    if (!d.cp) return false;
    const char32_t c = *d.cp;
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Continuation bytes have the form 10xxxxxx; the trimming and cutting code steps back over them to
// reach a lead byte.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// For "\xE2\x82A", the decode at 0 accepts E2 and 82, stops at 'A' and returns broken_len 2. Those
// two bytes become one U+FFFD and 'A' is copied, giving EF BF BD 41.
std::string lossy_utf8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    // This is only a size hint: each replacement writes 3 bytes in place of 1 to 3, so the output
    // can be longer than the input.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = decode_utf8(s, i);
        if (c.cp) {
            out.append(s.substr(i, c.len));
            i += c.len;
        } else {
            // A sequence that breaks off is replaced as one unit.
            out += kReplacement;
            i += c.broken_len;
        }
    }
    return out;
}

// Empty input is valid. The first position that decodes to no code point decides the result.
bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes, i);
        if (!c.cp) return false;
        i += c.len;
    }
    return true;
}

// The caller must pass i below s.size(), because s[i] is read without a check. The result never
// reaches past the end of s.
Utf8Char decode_utf8(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    // The well-formed sequences: the lead byte gives the length and the range
    // of the second byte, which rules out overlong forms, surrogates and
    // values above U+10FFFF; every later byte is 80 to BF.
    std::size_t len = 0;
    // These are the allowed bounds for the second byte only; the lead byte cases below narrow
    // them.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    // C0, C1, F5 to FF and a lone continuation byte (80 to BF) begin no sequence, so the default
    // {no code point, len 1, broken_len 1} is returned.
    if (len == 0) return {};
    // The mask 0x7F >> len keeps the lead byte's payload bits: 0x1F for len 2, 0x0F for 3, 0x07
    // for 4. For E2 82 AC: 0x02, then 0x82, then 0x20AC.
    char32_t cp = b & (0x7F >> len);
    std::size_t k = 1;
    // The loop also stops at the end of the text, so a sequence cut off by the end is reported as
    // broken.
    for (; k < len && i + k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
        cp = (cp << 6) | (c & 0x3F);
    }
    // k is the lead byte plus the accepted continuation bytes. "\xF0\x9F" at the end of the text
    // gives k = 2, which becomes broken_len.
    if (k < len) return {std::nullopt, 1, k};
    return {cp, len};
}

// The lead byte's high bits give the length. For U+00E9 the bytes are C0|0x03 = C3 and 80|0x29 =
// A9.
void append_utf8(std::string& out, char32_t cp) {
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

std::string_view first_utf8_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    // Because len is 1 for an invalid byte, each such byte counts as one character. A max_chars of
    // 0 gives an empty view.
    for (std::size_t n = 0; i < text.size() && n < max_chars; ++n) i += decode_utf8(text, i).len;
    return text.substr(0, i);
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = decode_utf8(text, begin);
        if (!is_unicode_space(c)) break;
        begin += c.len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // This walks back over continuation bytes to the candidate lead byte. It stops at begin so
        // it never re-reads the part already trimmed from the front.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        const Utf8Char c = decode_utf8(text, start);
        // The trailing character is trimmed only when it decodes to exactly the bytes up to end
        // and is white space. For a tail of E3 80 80 (U+3000), start moves back 2 bytes, the
        // decode covers 3 bytes and end drops by 3. An invalid or misaligned tail stops the trim.
        if (start + c.len != end || !is_unicode_space(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_unicode_space(std::string_view text) {
    std::vector<std::string> words;
    // word is the start of the current word. Each white space character moves it past that
    // character.
    std::size_t i = 0, word = 0;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8(text, i);
        if (is_unicode_space(c)) {
            // For "a  b", the first space pushes "a" and sets word to 2. The second space finds i
            // == word, so no empty piece is added, and word becomes 3.
            if (i > word) words.emplace_back(text.substr(word, i - word));
            word = i + c.len;
        }
        i += c.len;
    }
    // The last word has no white space after it, so it is added here. Invalid bytes stay inside
    // their words.
    if (text.size() > word) words.emplace_back(text.substr(word));
    return words;
}

// Only continuation bytes are examined, so the result ends before a lead byte but invalid text is
// not checked.
std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
    return std::string(text.substr(0, cut));
}

namespace {

// The C library's Unicode case tables, independent of the process locale.
locale_t unicode_ctype() {
    // The static opens the locale once for all calls. It is (locale_t)0 when "C.UTF-8" is not
    // available, and both lambdas below check for that.
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // Invalid bytes are replaced first, so every decode below yields a code point.
    const std::string valid = lossy_utf8(text);
    std::vector<char32_t> cps;
    // All code points are collected before any mapping, because the Σ rule looks at the characters
    // on both sides.
    for (std::size_t i = 0; i < valid.size();) {
        const Utf8Char c = decode_utf8(valid, i);
        cps.push_back(c.cp.value_or(0xFFFD));
        i += c.len;
    }
    const locale_t loc = unicode_ctype();
    auto lower = [&](char32_t cp) -> char32_t {
        // ASCII is mapped by arithmetic, so it lowers even without the locale.
        if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
        if (!loc) return cp;
        return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    };
    // Without the locale nothing is a letter, so every Σ becomes σ.
    auto is_letter = [&](char32_t cp) { return loc && ::iswalpha_l(static_cast<wint_t>(cp), loc); };
    std::string out;
    out.reserve(valid.size());
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const char32_t cp = cps[k];
        if (cp == 0x130) {  // İ lower-cases to "i" and a combining dot above
            out += "i\xCC\x87";
        } else if (cp == 0x3A3) {  // Σ at the end of a word becomes ς
            // Only the immediate neighbours are checked. In "ΟΔΟΣ" the final Σ follows a letter
            // and has none after it, so it becomes ς. In "ΣΑ" there is no letter before the Σ, so
            // it becomes σ.
            const bool after_letter = k > 0 && is_letter(cps[k - 1]);
            const bool before_letter = k + 1 < cps.size() && is_letter(cps[k + 1]);
            append_utf8(out, after_letter && !before_letter ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, lower(cp));
        }
    }
    return out;
}

namespace {

// The Unicode number characters (general categories Nd, Nl and No, Unicode
// 14), as ranges. The C library's alphanumeric class leaves many of them out.
struct CodeRange {
    // Both ends of a range are inclusive.
    char32_t first, last;
};
// The ranges must stay sorted by first and must not overlap, because is_unicode_alphanumeric finds
// them with a binary search.
constexpr CodeRange kNumberRanges[] = {
    {0x30, 0x39}, {0xB2, 0xB3}, {0xB9, 0xB9}, {0xBC, 0xBE}, {0x660, 0x669}, {0x6F0, 0x6F9}, {0x7C0, 0x7C9},
    {0x966, 0x96F}, {0x9E6, 0x9EF}, {0x9F4, 0x9F9}, {0xA66, 0xA6F}, {0xAE6, 0xAEF}, {0xB66, 0xB6F},
    {0xB72, 0xB77}, {0xBE6, 0xBF2}, {0xC66, 0xC6F}, {0xC78, 0xC7E}, {0xCE6, 0xCEF}, {0xD58, 0xD5E},
    {0xD66, 0xD78}, {0xDE6, 0xDEF}, {0xE50, 0xE59}, {0xED0, 0xED9}, {0xF20, 0xF33}, {0x1040, 0x1049},
    {0x1090, 0x1099}, {0x1369, 0x137C}, {0x16EE, 0x16F0}, {0x17E0, 0x17E9}, {0x17F0, 0x17F9},
    {0x1810, 0x1819}, {0x1946, 0x194F}, {0x19D0, 0x19DA}, {0x1A80, 0x1A89}, {0x1A90, 0x1A99},
    {0x1B50, 0x1B59}, {0x1BB0, 0x1BB9}, {0x1C40, 0x1C49}, {0x1C50, 0x1C59}, {0x2070, 0x2070},
    {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2182}, {0x2185, 0x2189}, {0x2460, 0x249B},
    {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x2CFD, 0x2CFD}, {0x3007, 0x3007}, {0x3021, 0x3029},
    {0x3038, 0x303A}, {0x3192, 0x3195}, {0x3220, 0x3229}, {0x3248, 0x324F}, {0x3251, 0x325F},
    {0x3280, 0x3289}, {0x32B1, 0x32BF}, {0xA620, 0xA629}, {0xA6E6, 0xA6EF}, {0xA830, 0xA835},
    {0xA8D0, 0xA8D9}, {0xA900, 0xA909}, {0xA9D0, 0xA9D9}, {0xA9F0, 0xA9F9}, {0xAA50, 0xAA59},
    {0xABF0, 0xABF9}, {0xFF10, 0xFF19}, {0x10107, 0x10133}, {0x10140, 0x10178}, {0x1018A, 0x1018B},
    {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10341, 0x10341}, {0x1034A, 0x1034A}, {0x103D1, 0x103D5},
    {0x104A0, 0x104A9}, {0x10858, 0x1085F}, {0x10879, 0x1087F}, {0x108A7, 0x108AF}, {0x108FB, 0x108FF},
    {0x10916, 0x1091B}, {0x109BC, 0x109BD}, {0x109C0, 0x109CF}, {0x109D2, 0x109FF}, {0x10A40, 0x10A48},
    {0x10A7D, 0x10A7E}, {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF}, {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F},
    {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF}, {0x10D30, 0x10D39}, {0x10E60, 0x10E7E}, {0x10F1D, 0x10F26},
    {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB}, {0x11052, 0x1106F}, {0x110F0, 0x110F9}, {0x11136, 0x1113F},
    {0x111D0, 0x111D9}, {0x111E1, 0x111F4}, {0x112F0, 0x112F9}, {0x11450, 0x11459}, {0x114D0, 0x114D9},
    {0x11650, 0x11659}, {0x116C0, 0x116C9}, {0x11730, 0x1173B}, {0x118E0, 0x118F2}, {0x11950, 0x11959},
    {0x11C50, 0x11C6C}, {0x11D50, 0x11D59}, {0x11DA0, 0x11DA9}, {0x11FC0, 0x11FD4}, {0x12400, 0x1246E},
    {0x16A60, 0x16A69}, {0x16AC0, 0x16AC9}, {0x16B50, 0x16B59}, {0x16B5B, 0x16B61}, {0x16E80, 0x16E96},
    {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378}, {0x1D7CE, 0x1D7FF}, {0x1E140, 0x1E149}, {0x1E2F0, 0x1E2F9},
    {0x1E8C7, 0x1E8CF}, {0x1E950, 0x1E959}, {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4},
    {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C}, {0x1FBF0, 0x1FBF9},
};

}  // namespace

bool is_unicode_alphanumeric(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    // upper_bound returns the first range starting above cp, so only the range before it can
    // contain cp. For 0xBD the hit is {0xA66,…}, and the range before it, {0xBC,0xBE}, holds 0xBD.
    // For 0xB5 the previous range {0xB2,0xB3} ends too early, so the letter test decides.
    auto it = std::upper_bound(std::begin(kNumberRanges), std::end(kNumberRanges), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    if (it != std::begin(kNumberRanges) && cp <= std::prev(it)->last) return true;
    // Letters: the C library's Unicode tables.
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // This is a separate static locale from unicode_ctype(). If it is missing, non-ASCII
    // characters outside the number table are false.
    return loc && ::iswalpha_l(static_cast<wint_t>(cp), loc);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii_space(std::string_view text) { return trim_bytes(text, " \t\n\r\f\v"); }

std::string_view trim_bytes(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    // When every byte is in set, or the text is empty, this returns an empty view at the end of
    // text rather than a default view.
    if (first == std::string_view::npos) return text.substr(text.size());
    // find_last_not_of cannot be npos here, because at least one byte outside set exists.
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both hex digits must exist, so a "%" in one of the last two positions is copied as it
        // is.
        const int high = c == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            // The decoded byte is never rescanned: "%2541" gives "%41", and an escaped "+" (%2B)
            // stays "+" even with plus_is_space.
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += plus_is_space && c == '+' ? ' ' : c;
        }
    }
    return bytes;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // This reserves the exact output size, four characters for each started group of three bytes.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit value that is read out as four 6-bit alphabet indices, highest
        // first.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // A single leftover byte gives two characters and "==". For "M" (0x4D), the indices are 19 and
    // 16, giving "TQ==".
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace quillomere
