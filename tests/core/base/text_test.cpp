#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "base/text.hpp"

using namespace quillomere;

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(ascii_lower("HTTPS://Ex\xC3\x84mple.COM"), "https://ex\xC3\x84mple.com");
    EXPECT_TRUE(ascii_iequals("Content-Type", "content-TYPE"));
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
    EXPECT_FALSE(ascii_iequals("abc", "abcd"));
}

TEST(Utf8Decoding, CodePointsAndInvalidSequences) {
    struct Case {
        std::string bytes;
        std::optional<char32_t> cp;
        std::size_t len;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xC3\xA4", U'\u00E4', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\x80", std::nullopt, 1},              // stray continuation byte
        {"\xC3", std::nullopt, 1},              // cut short
        {"\xE2\x82", std::nullopt, 1},          // cut short
        {"\xC3\x41", std::nullopt, 1},          // no continuation byte
        {"\xC0\xA0", std::nullopt, 1},          // overlong space
        {"\xE0\x80\xA0", std::nullopt, 1},      // overlong space
        {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", std::nullopt, 1},
        {"\xFF", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const Utf8Char d = decode_utf8(c.bytes, 0);
        EXPECT_EQ(d.cp, c.cp) << c.bytes;
        EXPECT_EQ(d.len, c.len) << c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.cp.has_value()) << c.bytes;
        if (c.cp) {
            std::string encoded;
            append_utf8(encoded, *c.cp);
            EXPECT_EQ(encoded, c.bytes);
        }
    }
}

TEST(Utf8Decoding, FirstCharactersNeverSplitOne) {
    EXPECT_EQ(first_utf8_chars("a\xC3\xA4\xE2\x82\xAC", 2), "a\xC3\xA4");
    EXPECT_EQ(first_utf8_chars("a\xC3\xA4", 5), "a\xC3\xA4");
    EXPECT_EQ(first_utf8_chars("\xFF\xFF" "a", 2), "\xFF\xFF");  // each invalid byte is one character
    EXPECT_EQ(first_utf8_chars("abc", 0), "");
}

TEST(AsciiSpace, TrimsOnlyAsciiWhiteSpace) {
    EXPECT_EQ(trim_ascii_space(" \t\r\n\f\vx y\t "), "x y");
    EXPECT_EQ(trim_ascii_space("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_EQ(trim_ascii_space(" \n "), "");
}
