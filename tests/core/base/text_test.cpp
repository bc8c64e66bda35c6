#include <gtest/gtest.h>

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
