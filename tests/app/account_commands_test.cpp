// The account commands through the headless runner, against loopback
// stand-ins for Mojang's skin services.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account_mocks.hpp"
#include "accounts/stored.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "qm_call_run.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;

// Two 32-character account ids without dashes; each test stores both accounts before it runs.
constexpr const char* kA = "11112222333344445555666677778888";
constexpr const char* kB = "aaaabbbbccccddddeeeeffff00001111";
// The stored refresh tokens: the one helper and the last test check that neither text ever appears
// in the runner's raw output.
constexpr const char* kRefreshA = "stored-refresh-SECRET-A";
constexpr const char* kRefreshB = "stored-refresh-SECRET-B";
// The single texture URL that every served profile names, so all served skins share one image
// route on the mock.
const std::string kTexture = "https://textures.minecraft.net/texture/abc";

// Each test gets a fresh temporary data root holding two stored accounts, plus a loopback HTTPS
// mock whose routes persist for the whole test.
class AccountCommands : public ::testing::Test {
protected:
    TempDir root;
    MockHttps https;

    void SetUp() override {
        // ASSERT stops the test if the accounts file cannot be written, since every later check
        // reads it.
        ASSERT_TRUE(save_accounts({{kA, "Alex", kRefreshA}, {kB, "Bea", kRefreshB}}, root.path()));
    }
    void set_active(const std::string& uuid) {
        // An empty uuid writes "{}", so settings name no active account; otherwise the uuid
        // becomes active_account.
        write_text(root / "settings.json", uuid.empty() ? "{}" : json({{"active_account", uuid}}).dump());
    }
    fs::path image(const std::string& key) { return root / "cache/skins" / (key + ".png"); }
    // The image is written under cache/skins/<key>.png; the JSON meta file with the slim flag only
    // when `slim` is given, and the list test shows an image without it counts as no skin.
    void cache_skin(const std::string& key, const std::string& bytes, std::optional<bool> slim) {
        fs::create_directories(root / "cache/skins");
        write_text(image(key), bytes);
        if (slim) write_text(root / "cache/skins" / (key + ".json"), json({{"slim", *slim}}).dump());
    }
    // Backdates the cached image's modification time; the rows that age it by 7 hours show
    // refresh_skin then asks the profile route again.
    void age(const std::string& key, std::chrono::seconds by) {
        fs::last_write_time(image(key), fs::file_time_type::clock::now() - by);
    }
    void serve_profile(const std::string& key, Reply reply) { https.serve(SkinMock::profile_url(key), reply); }
    // Serves a profile naming kTexture with the given slim flag, plus the PNG bytes at kTexture.
    void serve_skin(const std::string& key, const std::string& bytes, bool slim) {
        serve_profile(key, {.body = SkinMock::profile_with_skin(kTexture, slim), .content_type = "application/json"});
        https.serve(kTexture, {.body = bytes, .content_type = "image/png"});
    }
    // Each call is a separate runner process, so state carries over between calls only through
    // files under the root.
    RunResult run(const std::string& lines) { return run_qm_call(root.path(), lines, mock_args(https)); }
    // Sends one command and expects exactly one reply line with no refresh token in the raw
    // output; with no line it returns null JSON, so the caller's EXPECT fails instead of indexing
    // out of range.
    json one(const std::string& cmd, const std::string& args = "{}") {
        RunResult r = run("{\"cmd\":\"" + cmd + "\",\"args\":" + args + "}\n");
        EXPECT_EQ(r.lines.size(), 1u) << r.raw;
        for (const char* secret : {kRefreshA, kRefreshB}) EXPECT_EQ(r.raw.find(secret), std::string::npos) << r.raw;
        return r.lines.empty() ? json() : r.lines[0];
    }
    // The form the replies use for a skin: a PNG data URL of the cached bytes.
    static std::string data_url(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }
};

TEST_F(AccountCommands, ListAccountsMakesNoRequest) {
    cache_skin(kA, SkinMock::png(64, 64), true);
    cache_skin(kB, SkinMock::png(64, 64), std::nullopt);  // image without meta file: no skin
    EXPECT_EQ(one("list_accounts"), json({{"ok",
                                           {{{"uuid", kA}, {"name", "Alex"}, {"skin", data_url(SkinMock::png(64, 64))}},
                                            {{"uuid", kB}, {"name", "Bea"}, {"skin", nullptr}}}}}));
    // With accounts.json gone the list is empty rather than an error.
    fs::remove(root / "accounts.json");
    EXPECT_EQ(one("list_accounts"), json({{"ok", json::array()}}));
    // Neither listing touched the network, even with a skin cached for only one account.
    EXPECT_TRUE(https.requests().empty());
}

// The rows of the player_info / refresh_skin reply table, plus nobody signed in.
TEST_F(AccountCommands, PlayerInfoRows) {
    // Different image sizes tell apart a freshly fetched skin from the cached one in each reply.
    const std::string fresh = SkinMock::png(64, 32);
    const std::string old_skin = SkinMock::png(64, 64);
    struct Case {
        const char* what;
        std::string active;
        std::function<void()> setup;
        std::string cmd;
        json want;  // signed_in, name, skin, slim, skin_error
    };
    // Builds the expected ok object in the field order given in the Case comment.
    auto info = [](bool in, const char* name, json skin, bool slim, json error) {
        return json({{"signed_in", in}, {"name", name}, {"skin", skin}, {"slim", slim}, {"skin_error", error}});
    };
    const Case cases[] = {
        {"nobody", "", [] {}, "refresh_skin", info(false, "", nullptr, false, nullptr)},
        {"unknown active", "ffff", [] {}, "refresh_skin", info(false, "", nullptr, false, nullptr)},
        {"cached readable", kA, [&] { cache_skin(kA, old_skin, true); }, "player_info",
         info(true, "Alex", data_url(old_skin), true, nullptr)},
        {"no cached skin", kA, [] {}, "player_info", info(true, "Alex", nullptr, false, nullptr)},
        {"cached invalid", kA, [&] { cache_skin(kA, "junk", true); }, "player_info",
         info(true, "Alex", nullptr, false, "cached skin is not valid")},
        {"fetch gives a skin", kA, [&] { serve_skin(kA, fresh, true); }, "refresh_skin",
         info(true, "Alex", data_url(fresh), true, nullptr)},
        {"fetch fails, old skin", kA,
         [&] {
             // An aged, non-slim cached skin and a 429 on the profile: the reply keeps the old
             // image with slim false and gives the rate-limit text as skin_error.
             cache_skin(kA, old_skin, false);
             age(kA, std::chrono::hours(7));
             serve_profile(kA, {.status = 429});
         },
         "refresh_skin", info(true, "Alex", data_url(old_skin), false, "Mojang limits skin requests, try again in a minute")},
        {"fetch fails, no skin", kA, [&] { serve_profile(kA, {.status = 429}); }, "refresh_skin",
         info(true, "Alex", nullptr, false, "Mojang limits skin requests, try again in a minute")},
        {"no skin at Mojang, old skin", kA,
         [&] {
             // A 404 from the profile route keeps the old cached skin and reports no error.
             cache_skin(kA, old_skin, true);
             age(kA, std::chrono::hours(7));
             serve_profile(kA, {.status = 404});
         },
         "refresh_skin", info(true, "Alex", data_url(old_skin), true, nullptr)},
        {"no skin at Mojang, none cached", kA, [&] { serve_profile(kA, {.status = 200, .body = R"({"id":"x","properties":[]})"}); },
         "refresh_skin", info(true, "Alex", nullptr, false, "Dein Konto hat keinen eigenen Skin")},
    };
    // Each case starts with no cached skins and its own active account; routes from earlier cases
    // stay on the mock, which is why requests are counted from `before`.
    for (const Case& c : cases) {
        fs::remove_all(root / "cache/skins");
        set_active(c.active);
        c.setup();
        std::size_t before = https.requests().size();
        EXPECT_EQ(one(c.cmd), json({{"ok", c.want}})) << c.what;
        // player_info and every signed-out reply must answer without any request.
        if (c.cmd == "player_info" || c.want["signed_in"] == false) {
            EXPECT_EQ(https.requests().size(), before) << c.what;  // no request
        }
    }
}

// The first call caches A's skin, so the second asks only for B, whose 404 left nothing cached:
// one profile request for A, two for B, and identical replies.
TEST_F(AccountCommands, RefreshAccountSkinsAsksOnlyForAccountsWithoutAFreshSkin) {
    serve_skin(kA, SkinMock::png(64, 64), false);
    serve_profile(kB, {.status = 404});
    json first = one("refresh_account_skins");
    EXPECT_EQ(first["ok"][0]["skin"], data_url(SkinMock::png(64, 64)));
    EXPECT_EQ(first["ok"][1]["skin"], nullptr);
    EXPECT_EQ(one("refresh_account_skins"), first);
    EXPECT_EQ(https.count(SkinMock::profile_url(kA)), 1u);
    EXPECT_EQ(https.count(SkinMock::profile_url(kB)), 2u);
}

TEST_F(AccountCommands, RemoveAccount) {
    set_active(kA);
    std::string settings_before = read_text(root / "settings.json");
    // An unknown uuid still answers ok null, but neither settings.json nor the accounts file
    // changes.
    EXPECT_EQ(one("remove_account", R"({"uuid":"unknown"})"), json({{"ok", nullptr}}));
    EXPECT_EQ(read_text(root / "settings.json"), settings_before);
    EXPECT_EQ(load_accounts(root.path()).size(), 2u);

    // Removing the active account, then reading player info and settings in the same run, shows
    // the active account cleared at once.
    RunResult r = run(std::string(R"({"cmd":"remove_account","args":{"uuid":")") + kA + "\"}}\n" +
                      R"({"cmd":"player_info"})" + "\n" + R"({"cmd":"get_settings"})" + "\n");
    ASSERT_EQ(r.lines.size(), 3u) << r.raw;
    EXPECT_EQ(r.lines[0], json({{"ok", nullptr}}));
    EXPECT_EQ(r.lines[1]["ok"]["signed_in"], false);
    EXPECT_EQ(r.lines[2]["ok"]["active_account"], nullptr);
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{{kB, "Bea", kRefreshB}}));
    // The settings file itself now stores active_account as null, not just the reply.
    EXPECT_NE(read_text(root / "settings.json").find("\"active_account\": null"), std::string::npos);

    // A damaged accounts file is not overwritten by a removal.
    write_text(root / "accounts.json", R"([{"uuid":"x"}])");
    // The unreadable file gives an error with the "cannot read accounts.json: " prefix and its
    // bytes stay as they were.
    json damaged = one("remove_account", std::string(R"({"uuid":")") + kB + "\"}");
    EXPECT_TRUE(damaged["error"].get<std::string>().starts_with("cannot read accounts.json: ")) << damaged;
    EXPECT_EQ(read_text(root / "accounts.json"), R"([{"uuid":"x"}])");
}

TEST_F(AccountCommands, NoReplyCarriesAToken) {
    set_active(kA);
    serve_skin(kA, SkinMock::png(64, 64), true);
    // B's profile fails with 500, yet the checks below require that no reply, including
    // refresh_account_skins, carries an error.
    serve_profile(kB, {.status = 500});
    RunResult r = run(R"({"cmd":"list_accounts"})" "\n" R"({"cmd":"player_info"})" "\n"
                      R"({"cmd":"refresh_skin"})" "\n" R"({"cmd":"refresh_account_skins"})" "\n"
                      R"({"cmd":"remove_account","args":{"uuid":"aaaabbbbccccddddeeeeffff00001111"}})" "\n"
                      R"({"cmd":"list_accounts"})" "\n");
    ASSERT_EQ(r.lines.size(), 6u) << r.raw;
    // None of the six replies has an error member.
    for (const auto& line : r.lines) EXPECT_FALSE(line.contains("error")) << line;
    for (const char* secret : {kRefreshA, kRefreshB}) EXPECT_EQ(r.raw.find(secret), std::string::npos);
}

}  // namespace
}  // namespace quillomere::test
