/*
 * Checks the text helpers one behaviour per test: Base64 encoding, ASCII-only case folding and
 * comparison, UTF-8 decoding, lossy repair and encoding, Unicode and ASCII trimming and splitting,
 * character-based prefixes, and hex and percent decoding. Most tests run a table of inputs with
 * their expected results, so each row fails on its own and streams its input into the failure
 * message. The UTF-8 rows pin down where a broken sequence ends and how many bytes it consumes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

using namespace quillomere;

// Padding follows the input length modulo three: one leftover byte gives two characters and "==",
// two give three and "=", so "f" becomes "Zg==" and "foo" needs none. The last row builds its
// input with an explicit length because it holds a zero byte, at which a plain literal would end.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

// Only A to Z are folded: the two-byte sequence inside the URL passes unchanged, two different
// non-ASCII letters compare unequal, and strings of different length are never equal.
TEST(AsciiCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(ascii_lower("HTTPS://Ex\xC3\x84mple.COM"), "https://ex\xC3\x84mple.com");
    EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
    EXPECT_FALSE(ascii_iequals("abc", "abcd"));
}

TEST(Utf8Decoding, CodePointsAndInvalidSequences) {
    // One row per leading sequence: cp is the decoded code point or none, len the bytes consumed,
    // and broken_len how many bytes the decoder counts as the broken part when there is no code
    // point.
    struct Case {
        std::string bytes;
        std::optional<char32_t> cp;
        std::size_t len;
        std::size_t broken_len = 1;  // without a code point
    };
    // Every invalid row has len 1, so a caller always moves one byte past a bad lead. broken_len
    // grows only for a true prefix that is cut short or broken off: "\xE2\x82" followed by "A"
    // stops at the "A" and gives 2, while the overlong, surrogate and out-of-range forms give 1
    // even though continuation bytes follow.
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA4", U'\u00E4', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xEF\xBF\xBD", U'\uFFFD', 3},
        {"\x80", std::nullopt, 1},                 // stray continuation byte
        {"\xC3", std::nullopt, 1},                 // cut short
        {"\xE2\x82", std::nullopt, 1, 2},          // cut short
        {"\xF0\x9F\x98", std::nullopt, 1, 3},      // cut short
        {"\xE2\x82" "A", std::nullopt, 1, 2},      // broken off
        {"\xC3\x41", std::nullopt, 1},             // no continuation byte
        {"\xC0\xA0", std::nullopt, 1},             // overlong space
        {"\xC1\xBF", std::nullopt, 1},             // overlong
        {"\xE0\x80\xA0", std::nullopt, 1},         // overlong space
        {"\xF0\x80\x80\xA0", std::nullopt, 1},     // overlong space
        {"\xED\xA0\x80", std::nullopt, 1},         // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1},     // above U+10FFFF
        {"\xF5\x80\x80\x80", std::nullopt, 1},
        {"\xF8\x88\x80\x80\x80", std::nullopt, 1},
        {"\xFF", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const Utf8Char d = decode_utf8(c.bytes, 0);
        EXPECT_EQ(d.cp, c.cp) << c.bytes;
        EXPECT_EQ(d.len, c.len) << c.bytes;
        if (!c.cp) {
            EXPECT_EQ(d.broken_len, c.broken_len) << c.bytes;
        }
        // Every row is a single sequence, so the whole string is valid only when it decodes and
        // len covers all of its bytes.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.cp.has_value() && c.len == c.bytes.size()) << c.bytes;
        // Each valid code point must encode back to exactly the bytes it came from, which also
        // shows that only shortest forms decode.
        if (c.cp) {
            std::string encoded;
            append_utf8(encoded, *c.cp);
            EXPECT_EQ(encoded, c.bytes);
        }
    }
}

// Invalid bytes become U+FFFD, one for each maximal part of a sequence that
// breaks off, one for each byte that begins none.
TEST(Utf8Decoding, LossyDecodingReplacesEachBrokenPartOnce) {
    // In the second row, F1 80 80 is one cut-short prefix and gives one r, E1 80 another, C2
    // followed by "b" a third, and each stray continuation byte gives its own, so the two bytes
    // after "c" give two. Overlong, surrogate and too-large forms break at their first byte,
    // leaving every later byte stray: four bytes give four replacements. A zero byte is valid and
    // kept.
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xC0\xA0", r + r},
        {"\xE0\x80\xA0", r + r + r},
        {"\xED\xA0\x80", r + r + r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xE2\x82", r},
        {"\xF0\x9F\x98" "x", r + "x"},
        {"\xFF\xFE", r + r},
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << in;
}

// Only characters are white space: an overlong or broken form of a space is
// no space and stays.
TEST(UnicodeSpace, TrimsAndSplitsAtCharactersOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
        std::vector<std::string> words;
    };
    // Trimming and splitting decode characters first, so only whole white-space code points,
    // single or multi-byte, count. A lone continuation byte or a cut-short sequence is not white
    // space: it stays inside the word it touches or forms a word of its own, and a string of only
    // spaces trims to empty with no words.
    const Case cases[] = {
        {" \t\xC2\xA0x y\xE3\x80\x80\n", "x y", {"x", "y"}},
        {"\xE2\x80\x83x\xE2\x80\xA8", "x", {"x"}},
        {"\xC0\xA0x", "\xC0\xA0x", {"\xC0\xA0x"}},
        {"x\xC0\xA0", "x\xC0\xA0", {"x\xC0\xA0"}},
        {"a\xC0\xA0" "b", "a\xC0\xA0" "b", {"a\xC0\xA0" "b"}},
        {"\xE0\x80\xA0x", "\xE0\x80\xA0x", {"\xE0\x80\xA0x"}},
        {"\xC0\x89x", "\xC0\x89x", {"\xC0\x89x"}},
        {" \xA0x\xA0 ", "\xA0x\xA0", {"\xA0x\xA0"}},
        {"x \xE3\x80", "x \xE3\x80", {"x", "\xE3\x80"}},
        {"  ", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
        EXPECT_EQ(split_unicode_space(c.text), c.words) << c.text;
    }
}

// Counts decoded characters, not bytes, and returns a byte prefix ending on a character boundary:
// with a limit of 2 the three-byte character after "a" and the two-byte one is left out. A limit
// past the end returns the whole string.
TEST(Utf8Decoding, FirstCharactersNeverSplitOne) {
    EXPECT_EQ(first_utf8_chars("a\xC3\xA4\xE2\x82\xAC", 2), "a\xC3\xA4");
    EXPECT_EQ(first_utf8_chars("a\xC3\xA4", 5), "a\xC3\xA4");
    EXPECT_EQ(first_utf8_chars("\xFF\xFF" "a", 2), "\xFF\xFF");  // each invalid byte is one character
    EXPECT_EQ(first_utf8_chars("abc", 0), "");
}

// trim_ascii_space strips space, tab, CR, LF, form feed and vertical tab but leaves a multi-byte
// space alone; trim_bytes strips only the bytes it is given, so the vertical tabs inside the
// spaces and tabs stay.
TEST(AsciiSpace, TrimsOnlyAsciiWhiteSpace) {
    EXPECT_EQ(trim_ascii_space(" \t\r\n\f\vx y\t "), "x y");
    EXPECT_EQ(trim_ascii_space("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_EQ(trim_ascii_space(" \n "), "");
    EXPECT_EQ(trim_bytes(" \t\vx y\v\t ", " \t"), "\vx y\v");
    EXPECT_EQ(trim_bytes("\t \t", " \t"), "");
    EXPECT_EQ(trim_bytes("", " "), "");
}

// The rejected digits sit right beside the accepted ranges ('/' and ':' around the digits, '@' and
// '`' before the letters, 'g' and 'G' after them), so an off-by-one range would show.
// percent_decode keeps any escape that is cut short or not hex as literal text, reads hex in
// either case, turns '+' into a space only when asked, and can produce zero bytes.
TEST(Hex, DigitsAndPercentEscapes) {
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},
                                           {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xC3', -1}};
    for (const auto& [c, value] : digits) EXPECT_EQ(hex_digit_value(c), value) << c;
    const struct {
        std::string text;
        bool plus_is_space;
        std::string decoded;
    } escapes[] = {
        {"ex%41mple%2e%2Ecom", false, "exAmple..com"},
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},
        {"%", false, "%"},
        {"%4", false, "%4"},
        {"%4g%41", false, "%4gA"},
        {"100%", false, "100%"},
        {"%00%ff", false, std::string("\0\xff", 2)},
    };
    for (const auto& e : escapes) EXPECT_EQ(percent_decode(e.text, e.plus_is_space), e.decoded) << e.text;
}
