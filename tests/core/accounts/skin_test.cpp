#include <gtest/gtest.h>

#include "account_mocks.hpp"
#include "accounts/skin.hpp"
#include "base/paths.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::MockHttps;
using quillomere::test::Reply;
using quillomere::test::SkinMock;
using quillomere::test::TempDir;
using quillomere::test::read_text;
using quillomere::test::write_text;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUuid = "11112222-3333-4444-5555-666677778888";
constexpr const char* kKey = "11112222333344445555666677778888";

JsonValue json_of(std::string_view text) {
    auto v = parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : JsonValue{};
}

std::string profile_with_value(const std::string& value) {
    return R"({"properties":[{"name":"textures","value":")" + value + "\"}]}";
}

}  // namespace

TEST(SkinCache, KeyAndPath) {
    EXPECT_EQ(*skin_path("/r", kUuid), fs::path("/r/cache/skins/11112222333344445555666677778888.png"));
    EXPECT_EQ(*skin_key("AbCd_222333344445555666677778888"), "AbCd_222333344445555666677778888");
    for (const char* bad : {"1111222-3333-4444-5555-666677778888", "11112222333344445555666677778888a",
                            "1111222233334444555566667777888.", "../22223333444455556666777788889"}) {
        auto r = skin_key(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "bad uuid");
    }
}

TEST(SkinImage, Rule) {
    std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, '\0');
    std::string long_sig = SkinMock::png(64, 64);
    long_sig[1] = 'Q';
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
    auto now = fs::file_time_type::clock::now();
    EXPECT_TRUE(is_skin_fresh(now, now));
    EXPECT_TRUE(is_skin_fresh(now - 5h - 59min, now));
    EXPECT_TRUE(is_skin_fresh(now - 5h - 59min - 59s - 999ms, now));
    EXPECT_FALSE(is_skin_fresh(now - 6h, now));
    EXPECT_FALSE(is_skin_fresh(now - 48h, now));
    EXPECT_FALSE(is_skin_fresh(now + 1s, now));
}

TEST(SkinProfile, LenientBase64) {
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
    auto textures = [](const std::string& inner) { return profile_with_value(base64_encode(inner)); };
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

class SkinFetch_ : public ::testing::Test {
protected:
    TempDir root;
    MockHttps https;
    HttpClient client = https.client();
    const std::string profile = SkinMock::profile_url(kKey);
    const std::string texture = "https://textures.minecraft.net/texture/abc";
    fs::path image = root / "cache/skins/11112222333344445555666677778888.png";
    fs::path meta = root / "cache/skins/11112222333344445555666677778888.json";

    void serve_skin(std::string bytes, bool slim = true) {
        https.serve(profile, {.body = SkinMock::profile_with_skin("http://textures.minecraft.net/texture/abc?v=2", slim),
                              .content_type = "application/json"});
        https.serve(texture, {.body = std::move(bytes), .content_type = "image/png"});
    }
    std::string outcome() {
        auto r = fetch_skin(root.path(), client, kUuid);
        if (!r) return r.error().text();
        if (std::holds_alternative<NoSkin>(*r)) return "no skin";
        return std::get<bool>(*r) ? "slim" : "classic";
    }
    void age_image(std::chrono::seconds age) { fs::last_write_time(image, fs::file_time_type::clock::now() - age); }
};

TEST_F(SkinFetch_, FetchesCachesAndAnswersFromAFreshCache) {
    serve_skin(SkinMock::png(64, 64));
    EXPECT_EQ(outcome(), "slim");
    EXPECT_EQ(read_text(image), SkinMock::png(64, 64));
    EXPECT_EQ(read_text(meta), R"({"slim":true})");
    EXPECT_EQ(https.count(texture), 1u);
    EXPECT_EQ(https.requests().back().path, "/texture/abc");  // https, same path, no query
    EXPECT_EQ(*cached_skin_slim(root.path(), kUuid), true);
    EXPECT_EQ(*cached_skin_data_url(root.path(), kUuid), "data:image/png;base64," + base64_encode(SkinMock::png(64, 64)));

    age_image(5h + 59min);
    EXPECT_EQ(outcome(), "slim");
    EXPECT_EQ(https.count(profile), 1u);
    age_image(6h);
    serve_skin(SkinMock::png(64, 32), false);
    EXPECT_EQ(outcome(), "classic");
    EXPECT_EQ(https.count(profile), 2u);
    EXPECT_EQ(read_text(meta), R"({"slim":false})");

    fs::last_write_time(image, fs::file_time_type::clock::now() + 1h);  // a future time is not fresh
    EXPECT_EQ(outcome(), "classic");
    EXPECT_EQ(https.count(profile), 3u);
}

TEST_F(SkinFetch_, AFreshInvalidImageIsNotFetchedAgain) {
    fs::create_directories(image.parent_path());
    write_text(image, "junk");
    write_text(meta, R"({"slim":false,"other":1})");
    EXPECT_EQ(outcome(), "classic");
    EXPECT_EQ(https.requests().size(), 0u);
    EXPECT_EQ(cached_skin_data_url(root.path(), kUuid).error().text(), "cached skin is not valid");
    write_text(meta, R"({"other":1})");  // unreadable meta: fetched
    https.serve(profile, {.status = 404});
    EXPECT_EQ(outcome(), "no skin");
    EXPECT_EQ(read_text(image), "junk");  // no skin leaves the old files
}

TEST_F(SkinFetch_, Outcomes) {
    struct Case {
        Reply profile;
        std::optional<Reply> texture;
        std::string want;
    };
    const std::string with_skin = SkinMock::profile_with_skin("http://textures.minecraft.net/texture/abc", false);
    auto json = [](int status, std::string body) {
        return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
    };
    const Case cases[] = {
        {json(404, "{}"), std::nullopt, "no skin"},
        {json(500, "{}"), std::nullopt, "no skin"},
        {json(204, ""), std::nullopt, "error decoding response body: *"},
        {json(429, "{}"), std::nullopt, "Mojang limits skin requests, try again in a minute"},
        {json(200, "<html>"), std::nullopt, "error decoding response body: *"},
        {json(200, R"({"id":"x","properties":[]})"), std::nullopt, "no skin"},
        {json(200, SkinMock::profile_with_skin("https://evil.example/texture/abc", false)), std::nullopt,
         "skin from unexpected host"},
        {json(200, SkinMock::profile_with_skin("https://textures.minecraft.net:8443/texture/abc", false)), std::nullopt,
         "skin from unexpected host"},
        {json(200, with_skin), Reply{.status = 404}, "HTTP status client error (404 Not Found) for url (" + texture + ")"},
        {json(200, with_skin), Reply{.body = SkinMock::png(64, 48)}, "not a valid skin image"},
        {json(200, with_skin), Reply{.body = "\xFF\xD8\xFF\xE0 jpeg"}, "not a valid skin image"},
        {json(200, with_skin), Reply{.body = SkinMock::png(64, 64, 65537)}, "not a valid skin image"},
        {json(200, with_skin), Reply{.body = SkinMock::png(64, 64, (1u << 20) + 1)}, "*"},
        {json(200, with_skin), Reply{.body = SkinMock::png(64, 64)}, "classic"},
    };
    for (const Case& c : cases) {
        fs::remove_all(root / "cache");
        https.serve(profile, c.profile);
        if (c.texture) https.serve(texture, *c.texture);
        std::string got = outcome();
        if (c.want.ends_with("*")) {
            EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 1)) && got != "classic") << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
        if (c.want != "classic") {
            EXPECT_FALSE(fs::exists(image)) << c.want;  // nothing written on failure
        }
    }
}

TEST_F(SkinFetch_, MetaWriteFailureKeepsTheNewImage) {
    serve_skin(SkinMock::png(64, 64));
    fs::create_directories(meta);  // the rename over it fails
    EXPECT_TRUE(outcome().starts_with("write skin meta: ")) << outcome();
    EXPECT_EQ(read_text(image), SkinMock::png(64, 64));
}

TEST_F(SkinFetch_, CachedReads) {
    EXPECT_EQ(cached_skin_slim(root.path(), kUuid), std::nullopt);
    EXPECT_EQ(cached_skin_slim(root.path(), "bad"), std::nullopt);
    EXPECT_EQ(cached_skin_data_url(root.path(), "bad").error().text(), "bad uuid");
    EXPECT_FALSE(cached_skin_data_url(root.path(), kUuid));  // the file system's text
    fs::create_directories(image.parent_path());
    write_text(image, SkinMock::png(64, 64));
    EXPECT_EQ(cached_skin_slim(root.path(), kUuid), std::nullopt);  // no meta file
    EXPECT_TRUE(cached_skin_data_url(root.path(), kUuid));
    write_text(image, SkinMock::png(64, 64, 70000));
    EXPECT_EQ(cached_skin_data_url(root.path(), kUuid).error().text(), "cached skin is not valid");
}
