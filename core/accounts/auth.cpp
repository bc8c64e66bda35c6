/*
 * Signs a Microsoft account in to Minecraft and keeps the resulting sessions. The read_json
 * overloads decode each service reply into Tokens, XblResp, Mc and Profile, and the form and body
 * builders shape the matching requests. request_ms_token trades a code or refresh token for
 * Microsoft tokens, and minecraft_login chains Xbox user authentication, XSTS, the Minecraft login
 * and the profile fetch, stopping at the first failure. build_login_result merges those into a
 * live session and a stored account. refresh_session serialises refreshes through the cache's
 * SessionLock: it answers from an unexpired cache entry, or else reloads the stored account and
 * runs the whole chain again.
 */
#include "accounts/auth.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quillomere {

using nlohmann::json;

// The refresh token is optional here because build_login_result falls back to the previous one
// when a reply omits it.
Status read_json(const JsonValue& v, Tokens& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Tokens"));
    QM_TRY_STATUS(r.required("access_token", out.access_token));
    QM_TRY_STATUS(r.optional("refresh_token", out.refresh_token));
    return {};
}

namespace {
// Exists only to reach the xui list nested inside DisplayClaims.
struct Claims {
    std::vector<std::map<std::string, std::string>> xui;
};

Status read_json(const JsonValue& v, Claims& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Claims"));
    QM_TRY_STATUS(r.required("xui", out.xui));
    return {};
}
}  // namespace

// Flattens DisplayClaims.xui into XblResp.xui so that user_hash does not deal with the nesting;
// the same shape decodes both the user-auth and the XSTS replies.
Status read_json(const JsonValue& v, XblResp& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct XblResp"));
    QM_TRY_STATUS(r.required("Token", out.token));
    Claims claims;
    QM_TRY_STATUS(r.required("DisplayClaims", claims));
    out.xui = std::move(claims.xui);
    return {};
}

Status read_json(const JsonValue& v, Mc& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Mc"));
    QM_TRY_STATUS(r.required("access_token", out.access_token));
    // Optional; minecraft_login later clamps it to INT64_MAX before turning it into seconds.
    QM_TRY_STATUS(r.optional("expires_in", out.expires_in));
    return {};
}

Status read_json(const JsonValue& v, Profile& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Profile"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.required("name", out.name));
    return {};
}

namespace {

// First XErr of the refusals XSTS explains.
constexpr std::uint64_t kXErrBase = 2148916233ull;

// A POST of a compact JSON body that carries a token.
HttpRequest json_post(const char* url, const json& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.json(body);
    // Set because the body built by user_auth_body, xsts_body or minecraft_login_body carries a
    // token.
    request.secret_body = true;
    request.max_body = kJsonBodyCap;
    return request;
}

}  // namespace

// Thin wrappers so that callers and tests can decode a raw body without a request.
Result<Tokens> read_tokens(std::string_view body) { return decode_json_body<Tokens>(body); }
Result<XblResp> read_xbl_resp(std::string_view body) { return decode_json_body<XblResp>(body); }
Result<Mc> read_mc(std::string_view body) { return decode_json_body<Mc>(body); }
Result<Profile> read_profile(std::string_view body) { return decode_json_body<Profile>(body); }

// The redirect URI and scope are the fixed sign-in constants that the authorization code was
// issued for.
FormPairs code_grant_form(std::string_view client_id, std::string_view code) {
    return {{"client_id", std::string(client_id)},
            {"code", std::string(code)},
            {"grant_type", "authorization_code"},
            {"redirect_uri", signin::kDesktopRedirectUri},
            {"scope", signin::kScope}};
}

// Same shape as the code grant; only the credential and grant_type differ.
FormPairs refresh_grant_form(std::string_view client_id, std::string_view refresh_token) {
    return {{"client_id", std::string(client_id)},
            {"refresh_token", std::string(refresh_token)},
            {"grant_type", "refresh_token"},
            {"redirect_uri", signin::kDesktopRedirectUri},
            {"scope", signin::kScope}};
}

// The Microsoft access token goes in as an RPS ticket with a "d=" prefix; token "abc" becomes
// "d=abc".
json user_auth_body(std::string_view ms_access_token) {
    return {{"Properties",
             {{"AuthMethod", "RPS"}, {"RpsTicket", "d=" + std::string(ms_access_token)}, {"SiteName", signin::kSiteName}}},
            {"RelyingParty", signin::kXboxRelyingParty},
            {"TokenType", "JWT"}};
}

// The user token from step 1 is wrapped in a one-element UserTokens array.
json xsts_body(std::string_view user_token) {
    return {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({std::string(user_token)})}}},
            {"RelyingParty", signin::kMinecraftRelyingParty},
            {"TokenType", "JWT"}};
}

// For hash "123" and XSTS token "tok", the identity token is "XBL3.0 x=123;tok".
json minecraft_login_body(std::string_view user_hash, std::string_view xsts_token) {
    return {{"identityToken", "XBL3.0 x=" + std::string(user_hash) + ";" + std::string(xsts_token)}};
}

// Only the first xui claim is consulted; an empty list and a missing uhs key both give "no uhs".
Result<std::string> user_hash(const XblResp& resp) {
    if (resp.xui.empty()) return fail("no uhs");
    auto it = resp.xui.front().find("uhs");
    if (it == resp.xui.front().end()) return fail("no uhs");
    return it->second;
}

// Only offsets 0, 2 and 5 from kXErrBase get their own text; anything else falls back to the
// generic text. This covers an unparsable body, a missing or non-unsigned XErr, and any other
// offset up to 5 (base+1 gives the generic text, base+2 the country text).
std::string xsts_error_message(std::string_view body) {
    static const char* const kFailed = "Xbox login failed.";
    auto value = parse_json(body);
    if (!value) return kFailed;
    const JsonValue* xerr = value->find("XErr");
    const std::uint64_t* code = xerr ? std::get_if<std::uint64_t>(&xerr->data) : nullptr;
    // The `< kXErrBase` test comes first so the unsigned subtraction cannot wrap round to a huge
    // offset.
    if (!code || *code < kXErrBase || *code - kXErrBase > 5) return kFailed;
    switch (*code - kXErrBase) {
        case 0: return std::string("This Microsoft account has no Xbox account. Create one at ") + signin::kXboxSite + ".";
        case 2: return "Xbox Live is not available in your country.";
        case 5: return "Child account: it must be added to a family by an adult.";
        default: return kFailed;
    }
}

Result<Tokens> request_ms_token(const HttpClient& client, const FormPairs& form, std::stop_token stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = signin::kTokenUrl;
    request.form(form);
    request.secret_body = true;
    request.max_body = kJsonBodyCap;
    QM_TRY(HttpResponse response, client.send(request, std::move(stop)));
    // Any non-2xx status fails with the code and reason phrase; the error body is not read.
    if (response.status < 200 || response.status > 299)
        return fail("Microsoft token request failed (" + std::to_string(response.status) + " " +
                    std::string(reason_phrase(response.status)) + ")");
    return read_tokens(response.body);
}

Result<McLogin> minecraft_login(const HttpClient& client, std::string_view ms_access_token, std::stop_token stop) {
    // 1. Xbox Live user authentication, 2. the user hash.
    QM_TRY(HttpResponse xbl, client.send(json_post(signin::kUserAuthUrl, user_auth_body(ms_access_token)), stop));
    // Every step returns early on a transport error, a bad status or a malformed reply, and shares
    // one stop token.
    QM_TRY_STATUS(check_status(xbl));
    QM_TRY(XblResp user, read_xbl_resp(xbl.body));
    QM_TRY(std::string uhs, user_hash(user));

    // 3. XSTS authorisation for the Minecraft services.
    QM_TRY(HttpResponse xsts, client.send(json_post(signin::kXstsUrl, xsts_body(user.token)), stop));
    // Checked before check_status so that an XSTS refusal reaches the user with its explanation
    // instead of a bare status.
    if (xsts.status == 401) return fail(xsts_error_message(xsts.body));
    QM_TRY_STATUS(check_status(xsts));
    // Only the token is used from this reply; the user hash already came from step 1.
    QM_TRY(XblResp xsts_resp, read_xbl_resp(xsts.body));

    // 4. Minecraft services login.
    QM_TRY(HttpResponse mc_resp,
           client.send(json_post(signin::kMinecraftLoginUrl, minecraft_login_body(uhs, xsts_resp.token)), stop));
    QM_TRY_STATUS(check_status(mc_resp));
    QM_TRY(Mc mc, read_mc(mc_resp.body));

    // 5. The profile.
    HttpRequest profile_request;
    profile_request.url = signin::kProfileUrl;
    profile_request.headers = {{"Authorization", "Bearer " + mc.access_token}};
    profile_request.max_body = kJsonBodyCap;
    QM_TRY(HttpResponse profile_resp, client.send(profile_request, stop));
    // Tested before check_status so that a 404 is reported as not owning the game.
    if (profile_resp.status == 404) return fail("This account does not own Minecraft Java Edition.");
    QM_TRY_STATUS(check_status(profile_resp));
    QM_TRY(Profile profile, read_profile(profile_resp.body));

    // The clamp keeps an expires_in above INT64_MAX from turning negative in the signed cast.
    return McLogin{.access_token = std::move(mc.access_token),
                   .uuid = std::move(profile.id),
                   .name = std::move(profile.name),
                   .expires_in = std::chrono::seconds(static_cast<std::int64_t>(
                       std::min<std::uint64_t>(mc.expires_in, std::uint64_t(INT64_MAX))))};
}

Result<LoginResult> build_login_result(const std::optional<std::string>& previous_refresh_token, const Tokens& tokens,
                                       const McLogin& login) {
    // A reply without a refresh token reuses the previous one; if there is neither, the login
    // cannot be stored and fails.
    std::optional<std::string> refresh = tokens.refresh_token ? tokens.refresh_token : previous_refresh_token;
    if (!refresh) return fail("no refresh token");
    LoginResult result;
    result.session = Session{.name = login.name, .uuid = login.uuid, .access_token = login.access_token};
    result.stored = Stored{.uuid = login.uuid, .name = login.name, .refresh_token = std::move(*refresh)};
    result.expires_in = login.expires_in;
    return result;
}

std::chrono::steady_clock::time_point session_expiry(std::chrono::seconds lifetime,
                                                     std::chrono::steady_clock::time_point now) {
    using std::chrono::seconds;
    // The lifetime is capped at one day, then ten minutes are taken off so that a session is
    // renewed before it lapses. 3600 s gives now+3000 s, 300 s gives now (already stale), and
    // 200000 s gives now+85800 s.
    seconds d = std::min(lifetime, seconds(86400));
    seconds margin = d >= seconds(600) ? d - seconds(600) : seconds(0);
    return now + margin;
}

bool SessionLock::lock(std::stop_token stop) {
    std::unique_lock guard(mutex_);
    // Counted while blocked, so waiting() can report how many callers are queued behind the
    // holder.
    ++waiting_;
    // The predicate result is returned; false means the stop token fired while the lock was still
    // held, and then the lock is not taken.
    const bool free = released_.wait(guard, stop, [this] { return !held_; });
    --waiting_;
    if (!free) return false;
    held_ = true;
    return true;
}

std::size_t SessionLock::waiting() {
    std::lock_guard guard(mutex_);
    return waiting_;
}

// Non-blocking counterpart of lock; it never touches waiting_.
bool SessionLock::try_lock() {
    std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
}

void SessionLock::unlock() {
    {
        std::lock_guard guard(mutex_);
        held_ = false;
    }
    // Notified after the mutex is released, so woken waiters do not immediately block on it. Every
    // waiter is woken, but only the one that sees !held_ first takes the lock.
    released_.notify_all();
}

void SessionCache::insert(const Session& session, std::chrono::seconds lifetime) {
    std::lock_guard hold(lock);
    // A newer session for the same uuid replaces the old entry.
    entries.insert_or_assign(session.uuid, Entry{session, session_expiry(lifetime)});
}

void SessionCache::erase(const std::string& uuid) {
    std::lock_guard hold(lock);
    entries.erase(uuid);
}

Result<Session> refresh_session(const fs::path& root, const HttpClient& client, SessionCache& cache,
                                const std::string& uuid, const std::string& client_id, std::stop_token stop) {
    // Another launch may hold the lock for a whole refresh; a stop ends the wait.
    if (!cache.lock.lock(stop)) return fail(kCancelled);
    // The guard adopts the lock taken above and releases it on every return, including the QM_TRY
    // early exits.
    std::lock_guard hold(cache.lock, std::adopt_lock);
    // A caller that waited behind another refresh of the same account gets that fresh session here
    // without another network round.
    if (auto it = cache.entries.find(uuid);
        it != cache.entries.end() && std::chrono::steady_clock::now() < it->second.expiry)
        return it->second.session;

    // Read again under the session lock: a removal holds it too, so an
    // account removed meanwhile is not signed in and stored again.
    std::vector<Stored> accounts = load_accounts(root);
    auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Stored& s) { return s.uuid == uuid; });
    if (account == accounts.end()) return fail(kLoginRequired);

    // The account's stored refresh token doubles as the fallback if the Microsoft reply carries no
    // new one.
    QM_TRY(Tokens tokens, request_ms_token(client, refresh_grant_form(client_id, account->refresh_token), stop));
    QM_TRY(McLogin login, minecraft_login(client, tokens.access_token, stop));
    QM_TRY(LoginResult result, build_login_result(account->refresh_token, tokens, login));
    // Stored only while the account is still there: another launcher
    // process may have removed it while the requests ran.
    QM_TRY(bool still_there, store_refreshed_account(root, result.stored));
    if (!still_there) return fail(kLoginRequired);
    // Writes entries directly rather than through insert, which takes the same lock. SessionLock
    // is not re-entrant, so calling insert while holding it would wait on itself.
    cache.entries.insert_or_assign(result.session.uuid,
                                   SessionCache::Entry{result.session, session_expiry(result.expires_in)});
    return result.session;
}

}  // namespace quillomere
