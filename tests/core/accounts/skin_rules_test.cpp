/*
 * Checks the pure rules behind skin caching and profile parsing: the cache key made from a player
 * uuid, which bytes count as a skin image, when a cached file is fresh, lenient base64, and taking
 * the skin from a profile and rebuilding its texture URL. Each test runs a table of inputs through
 * one function and streams the input into the failure message, so a failing row can be told apart.
 */
#include <gtest/gtest.h>

#include "account_mocks.hpp"
#include "accounts/skin_rules.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

using namespace quillomere;
using quillomere::test::SkinMock;
using namespace std::chrono_literals;

namespace {

// A dashed uuid in 8-4-4-4-12 groups, which skin_key turns into the 32-character key expected on
// the first line of the Key test.
constexpr const char* kUuid = "11112222-3333-4444-5555-666677778888";

// Throws on malformed text, so every profile in the tables must itself be valid JSON; only what
// sits inside it varies.
nlohmann::json json_of(std::string_view text) { return nlohmann::json::parse(text); }

// The value is spliced in raw and unescaped, so it must not contain a quote.
std::string profile_with_value(const std::string& value) {
    return R"({"properties":[{"name":"textures","value":")" + value + "\"}]}";
}

}  // namespace

TEST(SkinCache, Key) {
    EXPECT_EQ(*skin_key(kUuid), "11112222333344445555666677778888");
    // An undashed 32-character key with mixed case and an underscore passes through unchanged, so
    // case is not folded.
    EXPECT_EQ(*skin_key("AbCd_222333344445555666677778888"), "AbCd_222333344445555666677778888");
    // Rejected: a 7-character first group, 33 characters, a dot, and a 32-character string
    // starting with "../", so the right length alone does not admit a key.
    for (const char* bad : {"1111222-3333-4444-5555-666677778888", "11112222333344445555666677778888a",
                            "1111222233334444555566667777888.", "../22223333444455556666777788889"}) {
        EXPECT_EQ(skin_key(bad), std::nullopt) << bad;
    }
}

TEST(SkinImage, Rule) {
    // Starts with a non-PNG signature, so the rule must fail on the signature itself.
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, '\0');
    std::string long_sig = SkinMock::png(64, 64);
    // Breaks one byte of the PNG signature and leaves the rest of a valid image alone.
    long_sig[1] = 'Q';
    // Only 64x64 and 64x32 pass; 64x48, 32x64 and 128x128 fail. Acceptance flips as png's third
    // argument goes from 65536 to 65537, and a 32-byte prefix of a valid image fails.
    const std::pair<std::string, bool> cases[] = {
        {SkinMock::png(64, 64), true},
        {SkinMock::png(64, 32), true},
        {SkinMock::png(64, 32, 33), true},  // signature and IHDR only: nothing else is looked at
        {SkinMock::png(64, 64).substr(0, 32), false},
        {SkinMock::png(64, 48), false},
        {SkinMock::png(32, 64), false},
        {SkinMock::png(128, 128), false},
        {SkinMock::png(64, 64, 65536), true},
        {SkinMock::png(64, 64, 65537), false},
        {jpeg, false},
        {long_sig, false},
        {"", false},
    };
    for (const auto& [bytes, ok] : cases) EXPECT_EQ(is_valid_skin_image(bytes), ok) << bytes.size();
}

TEST(SkinCache, Freshness) {
    // The clock reading is passed in, so the rule is a plain comparison of a file time against the
    // caller's now.
    auto now = fs::file_time_type::clock::now();
    EXPECT_TRUE(is_skin_fresh(now, now));
    EXPECT_TRUE(is_skin_fresh(now - 5h - 59min, now));
    // Fresh means an age from zero up to just under six hours: 5h59m59.999s is fresh, exactly 6h
    // is not.
    EXPECT_TRUE(is_skin_fresh(now - 5h - 59min - 59s - 999ms, now));
    EXPECT_FALSE(is_skin_fresh(now - 6h, now));
    EXPECT_FALSE(is_skin_fresh(now - 48h, now));
    EXPECT_FALSE(is_skin_fresh(now + 1s, now));
}

TEST(SkinProfile, LenientBase64) {
    // The first three rows decode alike, so the '+' '/' alphabet, the '-' '_' alphabet and a mix
    // of both are accepted. '=' is skipped wherever it stands. For "aGkhI", five characters give
    // 30 bits: 24 make "hi!" and the last 6 are discarded. Space, newline, '*', '.' and NUL fail
    // the whole decode.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"aGVsbG8/Pz4+", "hello?\?>>"},
        {"aGVsbG8_Pz4-", "hello?\?>>"},
        {"aGVsbG8_Pz4+", "hello?\?>>"},
        {"aGk=", "hi"},
        {"aG=k", "hi"},
        {"=a=G=k=", "hi"},
        {"aGkh", "hi!"},
        {"aGkhI", "hi!"},  // bits left over are dropped
        {"", ""},
        {"aG k", std::nullopt},
        {"aGk\n", std::nullopt},
        {"aGk*", std::nullopt},
        {"aGk.", std::nullopt},
        {std::string("aG\0k", 4), std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(base64_decode_lenient(text), want) << text;
}

TEST(SkinProfile, TexturesProperty) {
    const std::string url = "http://textures.minecraft.net/texture/abc";
    using Got = std::optional<std::pair<std::string, bool>>;
    // Base64-encodes the inner JSON and wraps it as the textures property value.
    auto textures = [](const std::string& inner) { return profile_with_value(base64_encode(inner)); };
    // The result pair is (url, slim). A model of "Slim" or a number gives false, so the model
    // check is exact and typed. Whitespace after the decoded JSON is allowed, other trailing text
    // is not. Only SKIN counts, properties must be an array, the name match is case-sensitive and
    // the value must be a string. In the last row, non-object and nameless entries are skipped,
    // and the earlier textures property gives the result even though another follows it.
    const std::pair<std::string, Got> cases[] = {
        {SkinMock::profile_with_skin(url, false), Got{{url, false}}},
        {SkinMock::profile_with_skin(url, true), Got{{url, true}}},
        {textures(R"({"textures":{"SKIN":{"url":"u","metadata":{"model":"Slim"}}}})"), Got{{"u", false}}},
        {textures(R"({"textures":{"SKIN":{"url":"u","metadata":{"model":1}}}})"), Got{{"u", false}}},
        {textures(R"({"textures":{"SKIN":{"url":"u"}}}  )" "\n"), Got{{"u", false}}},
        {textures(R"({"textures":{"SKIN":{"url":"u"}}} x)"), std::nullopt},
        {textures(R"({"textures":{"SKIN":{"url":5}}})"), std::nullopt},
        {textures(R"({"textures":{"CAPE":{"url":"u"}}})"), std::nullopt},
        {textures(R"({"textures":{}})"), std::nullopt},
        {profile_with_value("not base64!"), std::nullopt},
        {R"({"properties":[]})", std::nullopt},
        {R"({"properties":{}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"properties":[{"name":"Textures","value":"e30="}]})", std::nullopt},
        {R"({"properties":[{"name":"textures","value":5}]})", std::nullopt},
        {R"({"properties":[1,{"name":"x"},{"name":"textures","value":")" +
             base64_encode(R"({"textures":{"SKIN":{"url":"second"}}})") + R"("},{"name":"textures","value":"e30="}]})",
         Got{{"second", false}}},
    };
    for (const auto& [profile, want] : cases) EXPECT_EQ(skin_from_profile(json_of(profile)), want) << profile;
}

TEST(SkinProfile, TextureUrlIsRebuiltOnTheExactHost) {
    // Accepted URLs are rebuilt as https on the exact host with only the path kept: the query and
    // fragment are dropped, the host is lowercased and an empty path becomes "/". A port is
    // allowed only when it is the scheme's default, 443 for https and 80 for http, so http with
    // :443 fails. Subdomains, suffixed hosts, userinfo, a backslash in the authority, other
    // schemes, a missing scheme and a space in the path all give nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http://textures.minecraft.net/texture/abc?x=1#f", "https://textures.minecraft.net/texture/abc"},
        {"https://textures.minecraft.net/texture/abc", "https://textures.minecraft.net/texture/abc"},
        {"https://TEXTURES.minecraft.net:443/t", "https://textures.minecraft.net/t"},
        {"http://textures.minecraft.net:80/t", "https://textures.minecraft.net/t"},
        {"https://textures.minecraft.net", "https://textures.minecraft.net/"},
        {"https://textures.minecraft.net?q", "https://textures.minecraft.net/"},
        {"http://textures.minecraft.net:443/t", std::nullopt},
        {"https://textures.minecraft.net:8443/t", std::nullopt},
        {"https://a.textures.minecraft.net/t", std::nullopt},
        {"https://textures.minecraft.net.evil.example/t", std::nullopt},
        {"https://evil.example@textures.minecraft.net/t", std::nullopt},
        {"https://textures.minecraft.net\\@evil.example/t", std::nullopt},
        {"ftp://textures.minecraft.net/t", std::nullopt},
        {"textures.minecraft.net/t", std::nullopt},
        {"https://textures.minecraft.net/a b", std::nullopt},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(skin_texture_url(url), want) << url;
}

