/*
 * Runs fetch_skin end to end against a mocked HTTPS client and a temporary data root, together
 * with the readers of the cache it leaves. A fetch reads the player's profile, takes the skin URL
 * from it, downloads the image, and writes the PNG plus a JSON meta file holding the slim flag
 * under cache/skins, named by the dashless key. While the image's write time is under six hours
 * old, fetch_skin answers from the meta file without a request, and the tests move that time
 * across the boundary. A failed fetch writes no image, a no-skin answer keeps old files, and a
 * failed meta write keeps the new image.
 */
#include <gtest/gtest.h>

#include "account_mocks.hpp"
#include "accounts/skin.hpp"
#include "base/text.hpp"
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

}  // namespace

// Each test gets a fresh root and mock; client is built from the mock, so every request it makes
// shows up in https's counts and request log.
class SkinFetching : public ::testing::Test {
protected:
    TempDir root;
    MockHttps https;
    HttpClient client = https.client();
    const std::string profile = SkinMock::profile_url(kKey);
    const std::string texture = "https://textures.minecraft.net/texture/abc";
    // Built from kKey the way fetch_skin names its files, so the tests can read and age them
    // directly.
    fs::path image = root / "cache/skins/11112222333344445555666677778888.png";
    fs::path meta = root / "cache/skins/11112222333344445555666677778888.json";

    // The profile points at the texture over http with a query, yet the image is served only at
    // the https URL without one, so a successful download also shows the URL was rebuilt.
    void serve_skin(std::string bytes, bool slim = true) {
        https.serve(profile, {.body = SkinMock::profile_with_skin("http://textures.minecraft.net/texture/abc?v=2", slim),
                              .content_type = "application/json"});
        https.serve(texture, {.body = std::move(bytes), .content_type = "image/png"});
    }
    // Turns fetch_skin's result into a single string, the error text, "no skin" or the model, so
    // the tables can compare outcomes directly.
    std::string outcome() {
        auto r = fetch_skin(root.path(), client, kUuid);
        if (!r) return r.error().text();
        if (std::holds_alternative<NoSkin>(*r)) return "no skin";
        return std::get<bool>(*r) ? "slim" : "classic";
    }
    // Freshness is judged by the image file's write time, so moving that time back by age makes
    // the cache look that old.
    void age_image(std::chrono::seconds age) { fs::last_write_time(image, fs::file_time_type::clock::now() - age); }
};

TEST_F(SkinFetching, FetchesCachesAndAnswersFromAFreshCache) {
    serve_skin(SkinMock::png(64, 64));
    EXPECT_EQ(outcome(), "slim");
    EXPECT_EQ(read_text(image), SkinMock::png(64, 64));
    EXPECT_EQ(read_text(meta), R"({"slim":true})");
    EXPECT_EQ(https.count(texture), 1u);
    EXPECT_EQ(https.requests().back().path, "/texture/abc");  // https, same path, no query
    EXPECT_EQ(*cached_skin_slim(root.path(), kUuid), true);
    EXPECT_EQ(*cached_skin_data_url(root.path(), kUuid), "data:image/png;base64," + base64_encode(SkinMock::png(64, 64)));

    // 5h59m is still fresh: the profile count stays at 1, so no request was made.
    age_image(5h + 59min);
    EXPECT_EQ(outcome(), "slim");
    EXPECT_EQ(https.count(profile), 1u);
    // At exactly 6h the cache is stale, so a new profile with a classic model is fetched and both
    // files are rewritten.
    age_image(6h);
    serve_skin(SkinMock::png(64, 32), false);
    EXPECT_EQ(outcome(), "classic");
    EXPECT_EQ(https.count(profile), 2u);
    EXPECT_EQ(read_text(meta), R"({"slim":false})");

    fs::last_write_time(image, fs::file_time_type::clock::now() + 1h);  // a future time is not fresh
    EXPECT_EQ(outcome(), "classic");
    EXPECT_EQ(https.count(profile), 3u);
}

// A fresh image is trusted for the answer even when its bytes are not a skin, because the model
// comes from the meta file alone, which may hold extra keys. Only the data URL reader checks the
// bytes.
TEST_F(SkinFetching, AFreshInvalidImageIsNotFetchedAgain) {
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

TEST_F(SkinFetching, Outcomes) {
    struct Case {
        Reply profile;
        std::optional<Reply> texture;
        std::string want;
    };
    const std::string with_skin = SkinMock::profile_with_skin("http://textures.minecraft.net/texture/abc", false);
    auto json = [](int status, std::string body) {
        return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
    };
    // A trailing '*' in want matches by prefix, so a bare "*" accepts any error text. A 204 or
    // non-JSON body fails decoding, 404 and 500 both mean no skin, and only 429 gets its own
    // message. Texture errors name the rebuilt https URL.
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
        // Clearing the cache before each row keeps an image from an earlier row from passing as
        // fresh.
        fs::remove_all(root / "cache");
        https.serve(profile, c.profile);
        if (c.texture) https.serve(texture, *c.texture);
        std::string got = outcome();
        if (c.want.ends_with("*")) {
            // The success text is excluded, otherwise the bare "*" prefix would match "classic" as
            // well.
            EXPECT_TRUE(got.starts_with(c.want.substr(0, c.want.size() - 1)) && got != "classic") << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
        if (c.want != "classic") {
            EXPECT_FALSE(fs::exists(image)) << c.want;  // nothing written on failure
        }
    }
}

TEST_F(SkinFetching, MetaWriteFailureKeepsTheNewImage) {
    serve_skin(SkinMock::png(64, 64));
    // The image is written before the meta, so when the meta step fails the new image is already
    // in place and stays.
    fs::create_directories(meta);  // the rename over it fails
    EXPECT_TRUE(outcome().starts_with("write skin meta: ")) << outcome();
    EXPECT_EQ(read_text(image), SkinMock::png(64, 64));
}

TEST_F(SkinFetching, CachedReads) {
    // skin_path only builds the path, needs no files, and refuses the same malformed uuid that
    // skin_key refuses.
    EXPECT_EQ(*skin_path("/r", kUuid), fs::path("/r/cache/skins/11112222333344445555666677778888.png"));
    EXPECT_EQ(skin_path("/r", "1111222-3333-4444-5555-666677778888").error().text(), "bad uuid");
    // A uuid with path parts is refused as "bad uuid", so it cannot steer where the cache is
    // written.
    EXPECT_EQ(fetch_skin(root.path(), client, "x/../y").error().text(), "bad uuid");
    EXPECT_EQ(cached_skin_slim(root.path(), kUuid), std::nullopt);
    EXPECT_EQ(cached_skin_slim(root.path(), "bad"), std::nullopt);
    EXPECT_EQ(cached_skin_data_url(root.path(), "bad").error().text(), "bad uuid");
    EXPECT_FALSE(cached_skin_data_url(root.path(), kUuid));  // the file system's text
    fs::create_directories(image.parent_path());
    write_text(image, SkinMock::png(64, 64));
    // The slim flag comes only from the meta file, so an image alone gives nullopt, while the data
    // URL reader needs only the image.
    EXPECT_EQ(cached_skin_slim(root.path(), kUuid), std::nullopt);  // no meta file
    EXPECT_TRUE(cached_skin_data_url(root.path(), kUuid));
    // A cached image that is_valid_skin_image would refuse is reported as not valid rather than
    // encoded.
    write_text(image, SkinMock::png(64, 64, 70000));
    EXPECT_EQ(cached_skin_data_url(root.path(), kUuid).error().text(), "cached skin is not valid");
}
