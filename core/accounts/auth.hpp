// The Microsoft sign-in chain: Microsoft token, Xbox Live user
// authentication, XSTS, Minecraft login and profile, and the session cache.
//
// The request bodies and the response readers are pure functions so that
// each can be checked on its own; request_ms_token and minecraft_login send
// them through the shared client, one step after the other, never retried.
// Tokens travel only in request bodies and headers: no error text, reply or
// log line built here carries one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/stored.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "net/http.hpp"

namespace quillomere {

// ---- endpoints and identifiers ---------------------------------------------------

namespace signin {
inline constexpr const char* kAuthorizeUrl = "https://login.live.com/oauth20_authorize.srf";
inline constexpr const char* kTokenUrl = "https://login.live.com/oauth20_token.srf";
inline constexpr const char* kUserAuthUrl = "https://user.auth.xboxlive.com/user/authenticate";
inline constexpr const char* kXstsUrl = "https://xsts.auth.xboxlive.com/xsts/authorize";
inline constexpr const char* kMinecraftLoginUrl = "https://api.minecraftservices.com/authentication/login_with_xbox";
inline constexpr const char* kProfileUrl = "https://api.minecraftservices.com/minecraft/profile";
// Microsoft's redirect URI for desktop applications: sent in every token
// request and caught by the login window.
inline constexpr const char* kDesktopRedirectUri = "https://login.live.com/oauth20_desktop.srf";
inline constexpr const char* kScope = "XboxLive.signin offline_access";
// The user-authentication host names itself as the site.
inline constexpr const char* kSiteName = "user.auth.xboxlive.com";
inline constexpr const char* kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr const char* kMinecraftRelyingParty = "rp://api.minecraftservices.com/";
// Where a player without an Xbox profile makes one.
inline constexpr const char* kXboxSite = "xbox.com";
}  // namespace signin

// ---- records ------------------------------------------------------------------

// The Microsoft token response.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
};

// The response of Xbox Live user authentication and of XSTS.
struct XblResp {
    std::string token;                                     // "Token"
    std::vector<std::map<std::string, std::string>> xui;   // "DisplayClaims"."xui"
};

// The Minecraft services login response.
struct Mc {
    std::string access_token;
    std::uint64_t expires_in = 0;  // seconds; 0 when absent
};

// The Minecraft profile.
struct Profile {
    std::string id;
    std::string name;
};

struct McLogin {
    std::string access_token;
    std::string uuid;
    std::string name;
    std::chrono::seconds expires_in{0};
};

// What a game launch needs of an account.
struct Session {
    std::string name;
    std::string uuid;
    std::string access_token;
    std::string user_type = "msa";
    bool operator==(const Session&) const = default;
};

struct LoginResult {
    Session session;
    Stored stored;
    std::chrono::seconds expires_in{0};
};

Status read_json(const JsonValue& v, Tokens& out);
Status read_json(const JsonValue& v, XblResp& out);
Status read_json(const JsonValue& v, Mc& out);
Status read_json(const JsonValue& v, Profile& out);

// The same, from a response body; failures read "error decoding response body: ...".
Result<Tokens> read_tokens(std::string_view body);
Result<XblResp> read_xbl_resp(std::string_view body);
Result<Mc> read_mc(std::string_view body);
Result<Profile> read_profile(std::string_view body);

// ---- request bodies -------------------------------------------------------------

// The token forms, in the order the token endpoint is sent them.
FormPairs code_grant_form(std::string_view client_id, std::string_view code);
FormPairs refresh_grant_form(std::string_view client_id, std::string_view refresh_token);

// The JSON bodies; nlohmann::json writes the keys in byte order at every
// level, the order the Xbox services are sent them in.
nlohmann::json user_auth_body(std::string_view ms_access_token);
nlohmann::json xsts_body(std::string_view user_token);
nlohmann::json minecraft_login_body(std::string_view user_hash, std::string_view xsts_token);

// The user hash: "uhs" of the first "xui" entry, or "no uhs".
Result<std::string> user_hash(const XblResp& resp);

// The message of an XSTS refusal with status 401, from its body's "XErr".
std::string xsts_error_message(std::string_view body);

// ---- the chain ------------------------------------------------------------------

// POSTs the form to the token endpoint. A status outside 200..299 fails with
// "Microsoft token request failed (<code> <reason>)" without reading the body.
Result<Tokens> request_ms_token(const HttpClient& client, const FormPairs& form, std::stop_token stop = {});

// Xbox Live, XSTS, Minecraft login and profile, each step only after the
// previous one succeeded.
Result<McLogin> minecraft_login(const HttpClient& client, std::string_view ms_access_token,
                                std::stop_token stop = {});

// The new refresh token when Microsoft sent one, else the previous one, else
// "no refresh token". The Microsoft access token is not kept.
Result<LoginResult> build_login_result(const std::optional<std::string>& previous_refresh_token,
                                       const Tokens& tokens, const McLogin& login);

// ---- the session cache ------------------------------------------------------------

// When a session with this lifetime stops being used: ten minutes before it
// expires, the lifetime capped at one day; under ten minutes, at once.
std::chrono::steady_clock::time_point session_expiry(std::chrono::seconds lifetime,
                                                     std::chrono::steady_clock::time_point now =
                                                         std::chrono::steady_clock::now());

// A mutex whose wait also ends on a stop, so that a launch waiting behind
// another's refresh can give up. Built on a plain mutex and a flag, which
// ThreadSanitizer follows (it cannot see the clock wait of a timed mutex).
class SessionLock {
public:
    void lock() { (void)lock(std::stop_token{}); }
    // False, without the lock, when the stop comes first.
    bool lock(std::stop_token stop);
    bool try_lock();
    void unlock();
    // How many threads wait for the lock now (tests wait on this to know a
    // launch stands behind another's refresh).
    std::size_t waiting();

private:
    std::mutex mutex_;
    std::condition_variable_any released_;
    bool held_ = false;
    std::size_t waiting_ = 0;
};

// Sessions by account uuid, never written to disk. The lock is the session
// lock: a credential refresh holds it from start to end, so at most one runs.
struct SessionCache {
    struct Entry {
        Session session;
        std::chrono::steady_clock::time_point expiry;
    };
    SessionLock lock;
    std::map<std::string, Entry> entries;

    // Inserts or replaces the entry of session.uuid (takes the lock).
    void insert(const Session& session, std::chrono::seconds lifetime);
    // Drops the entry of this uuid, if any (takes the lock).
    void erase(const std::string& uuid);
};

// A launch's credential refresh of one stored account, under the session
// lock: a fresh cached session is used as it is; otherwise the account is
// read again (gone: "login required", so a removed account never comes
// back), the chain runs with its refresh token, the account is stored with
// the new token (store_refreshed_account: only while it is still there,
// else "login required" too, as another process may remove it meanwhile)
// and the session cached. A stop ends the wait for the lock
// ("cancelled") as well as the requests.
Result<Session> refresh_session(const fs::path& root, const HttpClient& client, SessionCache& cache,
                                const std::string& uuid, const std::string& client_id,
                                std::stop_token stop = {});

inline constexpr const char* kLoginRequired = "login required";

}  // namespace quillomere
