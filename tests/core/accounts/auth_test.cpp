/*
 * Tests the account sign-in code from pure request-body builders and response readers up to the
 * full five-step HTTP chain (Token, UserAuth, Xsts, McLogin, Profile) and refresh_session. The
 * chain tests run against a MockHttps through SignInMock, which holds a canned reply per step,
 * counts requests per step and records a problem whenever a request differs from what it expects.
 * That is why each chain test ends by requiring problems() to be empty. The refresh tests share a
 * stored-account file in a TempDir and a SessionCache, and they hold the token reply behind a Gate
 * so a removal can happen while a refresh is still waiting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "account_mocks.hpp"
#include "accounts/auth.hpp"
#include "base/json.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::MockHttps;
using quillomere::test::Reply;
using quillomere::test::SignInMock;
using quillomere::test::TempDir;
using std::chrono::seconds;

namespace {

// Folds success and failure into one string so the chain table can compare them the same way: "ok"
// for a login, otherwise the error text.
std::string text_of(const Result<McLogin>& r) { return r ? std::string("ok") : r.error().text(); }

}  // namespace

TEST(SignInBodies, FormsAndJsonBodiesInTheirOrder) {
    // Spaces become '+', and '/', '+', ':' and '&' are percent-encoded, so "cid 1" gives "cid+1"
    // and "M.C/ode+1" gives "M.C%2Fode%2B1".
    EXPECT_EQ(form_encode(code_grant_form("cid 1", "M.C/ode+1")),
              "client_id=cid+1&code=M.C%2Fode%2B1&grant_type=authorization_code"
              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&scope=XboxLive.signin+offline_access");
    // Here refresh_token comes second, before grant_type, so the encoder keeps the builder's key
    // order instead of sorting. An empty client id still yields "client_id=".
    EXPECT_EQ(form_encode(refresh_grant_form("", "R&T")),
              "client_id=&refresh_token=R%26T&grant_type=refresh_token"
              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&scope=XboxLive.signin+offline_access");
    // In every expected JSON string the keys of each object appear in alphabetical order. The
    // ticket is the token prefixed with "d=", with the quote escaped.
    EXPECT_EQ(to_compact(user_auth_body("tok\"en")),
              R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=tok\"en","SiteName":"user.auth.xboxlive.com"},)"
              R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(to_compact(xsts_body("U")),
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["U"]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    // The identity token joins the user hash and the XSTS token: with "H" and "X" it becomes
    // "XBL3.0 x=H;X".
    EXPECT_EQ(to_compact(minecraft_login_body("H", "X")), R"({"identityToken":"XBL3.0 x=H;X"})");
}

TEST(SignInRecords, ReadersAndUserHash) {
    // access_token is required. refresh_token may be missing, and an explicit null also reads as
    // absent.
    EXPECT_FALSE(read_tokens(R"({"refresh_token":"r"})"));
    EXPECT_EQ(read_tokens(R"({"access_token":"a","refresh_token":null})")->refresh_token, std::nullopt);
    EXPECT_EQ(read_tokens(R"({"access_token":"a","refresh_token":"r"})")->refresh_token, "r");
    // A missing expires_in reads as zero, while a negative, fractional or null value fails. A
    // repeated key fails too, and each of these failures carries the decoding prefix.
    EXPECT_EQ(read_mc(R"({"access_token":"a"})")->expires_in, 0u);
    for (const char* bad : {R"({"access_token":"a","expires_in":-1})", R"({"access_token":"a","expires_in":1.5})",
                            R"({"access_token":"a","expires_in":null})", R"({"access_token":"a","access_token":"b"})"}) {
        auto r = read_mc(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().text().starts_with("error decoding response body: ")) << r.error().text();
    }
    // A profile needs more than an id; the chain table shows the missing field is `name`.
    EXPECT_FALSE(read_profile(R"({"id":"u"})"));
    EXPECT_FALSE(read_xbl_resp(R"({"Token":"t"})"));
    // A uhs that is a number instead of a string fails the decode itself, before user_hash runs.
    EXPECT_FALSE(read_xbl_resp(R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":1}]}})"));

    // Returns "decode" when the body fails to read, so a decode failure cannot be mistaken for a
    // user_hash error.
    auto hash_of = [](const char* body) -> std::string {
        auto resp = read_xbl_resp(body);
        if (!resp) return "decode";
        auto h = user_hash(*resp);
        return h ? *h : h.error().text();
    };
    EXPECT_EQ(hash_of(R"({"Token":"t","DisplayClaims":{"xui":[]}})"), "no uhs");
    // user_hash looks only at the first xui entry. A first entry without uhs gives "no uhs" even
    // though the second entry has one.
    EXPECT_EQ(hash_of(R"({"Token":"t","DisplayClaims":{"xui":[{"x":"1"},{"uhs":"2"}]}})"), "no uhs");
    // With two entries that both carry uhs, the first one wins.
    EXPECT_EQ(hash_of(R"({"Token":"t","DisplayClaims":{"xui":[{"uhs":"1"},{"uhs":"2"}]}})"), "1");
}

TEST(SignInRecords, XstsRefusalMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"XErr":2148916233})", "This Microsoft account has no Xbox account. Create one at xbox.com."},
        {R"({"XErr":2148916234})", "Xbox login failed."},
        {R"({"XErr":2148916235})", "Xbox Live is not available in your country."},
        {R"({"XErr":2148916236})", "Xbox login failed."},
        {R"({"XErr":2148916238})", "Child account: it must be added to a family by an adult."},
        {R"({"XErr":2148916239})", "Xbox login failed."},
        {R"({"XErr":2148916232})", "Xbox login failed."},
        {R"({"XErr":-1})", "Xbox login failed."},
        {R"({"XErr":2148916238.0})", "Xbox login failed."},
        {R"({"XErr":"2148916238"})", "Xbox login failed."},
        {R"({})", "Xbox login failed."},
        {"not json", "Xbox login failed."},
        {"", "Xbox login failed."},
    };
    // Only the listed integer XErr values get their own message. Any other value, the same number
    // written as a float or a string, a missing field, non-JSON or an empty body all fall back to
    // "Xbox login failed.".
    for (const auto& [body, message] : cases) EXPECT_EQ(xsts_error_message(body), message) << body;
}

TEST(SignInRecords, LoginResultKeepsThePreviousRefreshTokenOnlyWhenNoneCame) {
    McLogin login{.access_token = "mc", .uuid = "u", .name = "n", .expires_in = seconds(5)};
    // The first argument is the previously stored refresh token. Stored takes uuid, name and
    // refresh token, and Session takes name, uuid, access token and "msa", in that order.
    auto fresh = build_login_result(std::nullopt, Tokens{"ms", "new"}, login);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->stored, (Stored{"u", "n", "new"}));
    EXPECT_EQ(fresh->session, (Session{"n", "u", "mc", "msa"}));
    EXPECT_EQ(build_login_result("old", Tokens{"ms", "new"}, login)->stored.refresh_token, "new");
    // When no new refresh token arrives, the old one is kept. With neither an old nor a new token,
    // the result fails instead of storing an empty token.
    EXPECT_EQ(build_login_result("old", Tokens{"ms", std::nullopt}, login)->stored.refresh_token, "old");
    auto none = build_login_result(std::nullopt, Tokens{"ms", std::nullopt}, login);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no refresh token");
}

TEST(SessionCache, ExpiryIsTenMinutesEarlyAndAtMostADay) {
    auto now = std::chrono::steady_clock::now();
    // Expiry is the lifetime minus 600 seconds: 3600 gives 3000.
    EXPECT_EQ(session_expiry(seconds(3600), now), now + seconds(3000));
    EXPECT_EQ(session_expiry(seconds(86400), now), now + seconds(85800));
    // The lifetime is capped at 86400 before subtracting, so 90000 and 200000 both give 85800.
    EXPECT_EQ(session_expiry(seconds(90000), now), now + seconds(85800));
    EXPECT_EQ(session_expiry(seconds(200000), now), now + seconds(85800));
    // Lifetimes of 600 seconds or less clamp to now and never fall before it.
    EXPECT_EQ(session_expiry(seconds(599), now), now);
    EXPECT_EQ(session_expiry(seconds(600), now), now);
    EXPECT_EQ(session_expiry(seconds(0), now), now);
}

// One table over the whole chain: each row makes one step fail and names the
// exact error; the request counts show that nothing ran after it.
TEST(SignInChain, FirstFailureEndsTheChain) {
    using S = SignInMock::Step;
    // The URLs are captured up front because status errors from the UserAuth step onward end with
    // the request URL in parentheses.
    const std::string profile = SignInMock::url(S::Profile);
    const std::string mc_login = SignInMock::url(S::McLogin);
    const std::string xsts = SignInMock::url(S::Xsts);
    const std::string user_auth = SignInMock::url(S::UserAuth);
    struct Case {
        S step;
        Reply reply;
        std::string error;
    };
    // Token failures name no URL, while later steps do. A 299 still counts as success. On Xsts
    // only a 401 goes through the XErr message mapping, even for an HTML body; a 403 with the same
    // body gets the generic status text. On Profile only a 404 maps to the ownership message. A
    // trailing '*' marks an expected prefix.
    const Case cases[] = {
        {S::Token, SignInMock::json(400, R"({"error":"invalid_grant"})"), "Microsoft token request failed (400 Bad Request)"},
        {S::Token, SignInMock::json(429, "{}"), "Microsoft token request failed (429 Too Many Requests)"},
        {S::Token, SignInMock::json(299, std::string(R"({"access_token":")") + SignInMock::kMsAccess + "\"}"), "ok"},
        {S::Token, SignInMock::json(200, "not json"), "error decoding response body: *"},
        {S::UserAuth, SignInMock::json(401, "{}"), "HTTP status client error (401 Unauthorized) for url (" + user_auth + ")"},
        {S::UserAuth, SignInMock::json(200, R"({"Token":"t","DisplayClaims":{"xui":[]}})"), "no uhs"},
        {S::UserAuth, SignInMock::json(200, "[]"), "error decoding response body: *"},
        {S::Xsts, SignInMock::json(401, R"({"XErr":2148916238})"), "Child account: it must be added to a family by an adult."},
        {S::Xsts, SignInMock::json(401, R"({"XErr":2148916236})"), "Xbox login failed."},
        {S::Xsts, SignInMock::json(401, "<html>"), "Xbox login failed."},
        {S::Xsts, SignInMock::json(403, R"({"XErr":2148916238})"), "HTTP status client error (403 Forbidden) for url (" + xsts + ")"},
        {S::Xsts, SignInMock::json(500, "{}"), "HTTP status server error (500 Internal Server Error) for url (" + xsts + ")"},
        {S::Xsts, SignInMock::json(200, R"({"Token":"t"})"), "error decoding response body: missing field `DisplayClaims`"},
        {S::McLogin, SignInMock::json(429, "{}"), "HTTP status client error (429 Too Many Requests) for url (" + mc_login + ")"},
        {S::McLogin, SignInMock::json(200, R"({"access_token":"a","expires_in":-5})"), "error decoding response body: *"},
        {S::McLogin, SignInMock::json(200, R"({"expires_in":5})"), "error decoding response body: missing field `access_token`"},
        {S::Profile, SignInMock::json(404, "{}"), "This account does not own Minecraft Java Edition."},
        {S::Profile, SignInMock::json(401, "{}"), "HTTP status client error (401 Unauthorized) for url (" + profile + ")"},
        {S::Profile, SignInMock::json(500, "{}"), "HTTP status server error (500 Internal Server Error) for url (" + profile + ")"},
        {S::Profile, SignInMock::json(200, R"({"id":"u"})"), "error decoding response body: missing field `name`"},
    };
    MockHttps https;
    SignInMock signin(https);
    HttpClient client = https.client();
    // Each case starts from reset and overrides only one step's reply. The 299 row reaching "ok"
    // shows that the other steps answer successfully by default.
    for (const Case& c : cases) {
        signin.reset();
        signin.reply(c.step, c.reply);
        // Indexed by the Step value, one slot per step, snapshotting the counts before the run.
        std::size_t before[5];
        for (S step : {S::Token, S::UserAuth, S::Xsts, S::McLogin, S::Profile}) before[step] = signin.count(step);
        std::string error;
        // The chain runs as two calls: the token request, then minecraft_login with its access
        // token.
        auto tokens = request_ms_token(client, code_grant_form("cid", "code"), {});
        if (!tokens) error = tokens.error().text();
        else error = text_of(minecraft_login(client, tokens->access_token, {}));
        // A pattern ending in '*' is compared by prefix, so decoder detail after the fixed prefix
        // may vary.
        if (c.error.ends_with("*")) {
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
        } else {
            EXPECT_EQ(error, c.error) << "step " << c.step;
        }
        EXPECT_EQ(signin.problems(), std::vector<std::string>{});
        // The success row ran every step, so it skips the per-step count check.
        if (c.error == "ok") continue;
        // Steps up to and including the failing one made exactly one request each, and later steps
        // made none. This relies on the Step order matching the chain order.
        for (S later : {S::Token, S::UserAuth, S::Xsts, S::McLogin, S::Profile})
            EXPECT_EQ(signin.count(later) - before[later], later <= c.step ? 1u : 0u)
                << "step " << c.step << " later " << later;
        // No error text may contain any of the mock's token or identity values.
        for (const std::string& secret : SignInMock::secrets()) EXPECT_EQ(error.find(secret), std::string::npos);
    }
}

TEST(SignInChain, FullChainSendsTheExactRequests) {
    MockHttps https;
    SignInMock signin(https);
    // The mock records a problem if the token request body differs from this exact form.
    signin.expect_token_form(
        "client_id=0123abcd&code=M.R3_BAY.c0de&grant_type=authorization_code"
        "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&scope=XboxLive.signin+offline_access");
    HttpClient client = https.client();
    auto tokens = request_ms_token(client, code_grant_form("0123abcd", "M.R3_BAY.c0de"), {});
    ASSERT_TRUE(tokens) << tokens.error().text();
    EXPECT_EQ(tokens->refresh_token, SignInMock::kMsRefresh);
    auto login = minecraft_login(client, tokens->access_token, {});
    ASSERT_TRUE(login) << login.error().text();
    EXPECT_EQ(login->uuid, SignInMock::kUuid);
    EXPECT_EQ(login->name, SignInMock::kName);
    EXPECT_EQ(login->access_token, SignInMock::kMcAccess);
    // The mock's Minecraft login reply gives a lifetime of 86400 seconds.
    EXPECT_EQ(login->expires_in, seconds(86400));
    EXPECT_EQ(signin.problems(), std::vector<std::string>{});
}

TEST(SessionRefresh, UsesTheCacheThenRefreshesAndStores) {
    TempDir root;
    MockHttps https;
    SignInMock signin(https);
    signin.expect_token_form(
        "client_id=cid&refresh_token=old-rt&grant_type=refresh_token"
        "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf&scope=XboxLive.signin+offline_access");
    // The file is seeded with a stale name and an old refresh token, so the check after the
    // refresh shows both were replaced.
    ASSERT_TRUE(save_accounts({{SignInMock::kUuid, "OldName", "old-rt"}}, root.path()));
    SessionCache cache;
    HttpClient client = https.client();

    auto s = refresh_session(root.path(), client, cache, SignInMock::kUuid, "cid");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(*s, (Session{SignInMock::kName, SignInMock::kUuid, SignInMock::kMcAccess, "msa"}));
    EXPECT_EQ(load_accounts(root.path()),
              (std::vector<Stored>{{SignInMock::kUuid, SignInMock::kName, SignInMock::kMsRefresh}}));
    // Cached now: no second request.
    ASSERT_TRUE(refresh_session(root.path(), client, cache, SignInMock::kUuid, "cid"));
    // The second call is answered from the cache, so only one token request was made across both
    // calls.
    EXPECT_EQ(signin.count(SignInMock::Token), 1u);
    EXPECT_EQ(signin.problems(), std::vector<std::string>{});

    // A uuid absent from the file cannot be refreshed and fails with "login required".
    auto gone = refresh_session(root.path(), client, cache, "someone-else", "cid");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "login required");
}

// The Microsoft token answer (a good one, with a new refresh token) is held
// until the returned gate opens.
std::shared_ptr<quillomere::test::Gate> hold_token_answer(SignInMock& signin) {
    auto gate = std::make_shared<quillomere::test::Gate>();
    // The answer carries a new refresh token, so any late write by the refresh would put the
    // account back into the file.
    Reply held = SignInMock::json(200, std::string(R"({"access_token":")") + SignInMock::kMsAccess +
                                            R"(","refresh_token":"newer-rt"})");
    // The mock holds this reply until the gate opens, keeping the refresh stuck at its first step.
    held.gate = gate;
    signin.reply(SignInMock::Token, held);
    return gate;
}

// A refresh racing a removal: whichever takes the session lock first, the
// removed account is not in the file afterwards.
TEST(SessionRefresh, RacingARemovalNeverBringsTheAccountBack) {
    // Round 0 removes the account while the token request is already in flight. Round 1 starts the
    // removal without waiting and yields, so either thread may take the lock first.
    for (int round = 0; round < 2; ++round) {
        TempDir root;
        MockHttps https;
        SignInMock signin(https);
        auto gate = hold_token_answer(signin);
        ASSERT_TRUE(save_accounts({{SignInMock::kUuid, "n", "rt"}}, root.path()));
        SessionCache cache;
        HttpClient client = https.client();

        std::thread refresh([&] { (void)refresh_session(root.path(), client, cache, SignInMock::kUuid, "cid"); });
        if (round == 0) {
            ASSERT_TRUE(https.wait_for_requests(SignInMock::url(SignInMock::Token), 1));
        }
        std::thread removal([&] {
            // The removal holds cache.lock while it deletes both the file entry and the cache
            // entry, so a refresh serialised on the same lock sees both change together.
            std::lock_guard hold(cache.lock);
            EXPECT_TRUE(remove_stored_account(root.path(), SignInMock::kUuid));
            cache.entries.erase(SignInMock::kUuid);
        });
        if (round == 1) std::this_thread::yield();
        // Opening the gate lets the held refresh finish. Both joins come before the checks so the
        // results are final.
        gate->open();
        refresh.join();
        removal.join();
        EXPECT_TRUE(load_accounts(root.path()).empty()) << "round " << round;
        EXPECT_TRUE(cache.entries.empty()) << "round " << round;
    }
}

// Another launcher process removes the account while this one's refresh
// waits for its answers; that removal holds none of this process's locks.
// The refresh fails with "login required" and stores nothing: the account
// and its token stay gone, the other player's entry stays.
TEST(SessionRefresh, AnAccountRemovedElsewhereMeanwhileIsNotStoredAgain) {
    TempDir root;
    MockHttps https;
    SignInMock signin(https);
    auto gate = hold_token_answer(signin);
    // A second account is present so the check can show that the failed refresh leaves other
    // entries untouched.
    ASSERT_TRUE(save_accounts({{"other", "Other", "other-rt"}, {SignInMock::kUuid, "n", "rt"}}, root.path()));
    SessionCache cache;
    HttpClient client = https.client();

    std::optional<Result<Session>> refreshed;
    // The result is captured through an optional, and the has_value check below confirms the
    // thread actually assigned it.
    std::thread refresh([&] { refreshed = refresh_session(root.path(), client, cache, SignInMock::kUuid, "cid"); });
    // Waiting for the token request guarantees the removal lands while the refresh is mid-chain.
    ASSERT_TRUE(https.wait_for_requests(SignInMock::url(SignInMock::Token), 1));
    ASSERT_TRUE(remove_stored_account(root.path(), SignInMock::kUuid));
    gate->open();
    refresh.join();
    ASSERT_TRUE(refreshed.has_value());
    ASSERT_FALSE(*refreshed);
    EXPECT_EQ(refreshed->error().text(), "login required");
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{{"other", "Other", "other-rt"}}));
    EXPECT_TRUE(cache.entries.empty());
}
