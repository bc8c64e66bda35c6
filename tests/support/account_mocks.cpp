/*
 * Answers the five sign-in steps on routes of a shared MockHttps, and builds skin profiles and
 * tiny images for SkinMock. The constructor registers one route per step, and each route calls
 * answer with its step. answer first checks the request against the tokens that the default
 * replies issue. It then returns a reply set through reply(), or else the built-in success reply.
 * The expected form, the replaced replies and the problems list are read and written only under
 * lock_.
 */
#include "account_mocks.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"

namespace quillomere::test {

namespace {

// Labels a step in problem notes; any value outside the five steps gives "?".
const char* step_name(SignInMock::Step step) {
    switch (step) {
        case SignInMock::Token: return "token";
        case SignInMock::UserAuth: return "user authentication";
        case SignInMock::Xsts: return "xsts";
        case SignInMock::McLogin: return "minecraft login";
        case SignInMock::Profile: return "profile";
    }
    return "?";
}

}  // namespace

std::vector<std::string> SignInMock::secrets() {
    return {kMsAccess, kMsRefresh, kUserToken, kXstsToken, kMcAccess};
}

// Each step has one fixed address, used both to register its route and to count its requests in
// count().
std::string SignInMock::url(Step step) {
    switch (step) {
        case Token: return "https://login.live.com/oauth20_token.srf";
        case UserAuth: return "https://user.auth.xboxlive.com/user/authenticate";
        case Xsts: return "https://xsts.auth.xboxlive.com/xsts/authorize";
        case McLogin: return "https://api.minecraftservices.com/authentication/login_with_xbox";
        case Profile: return "https://api.minecraftservices.com/minecraft/profile";
    }
    return {};
}

Reply SignInMock::json(int status, std::string body) {
    return Reply{.status = status, .body = std::move(body), .content_type = "application/json"};
}

// Registers the routes in step order; each callback carries its step, so answer learns which step
// was hit without parsing the address.
SignInMock::SignInMock(MockHttps& https) : https_(https) {
    for (Step step : {Token, UserAuth, Xsts, McLogin, Profile})
        routes_.push_back(https_.route(url(step), [this, step](const RecordedRequest& r) { return answer(step, r); }));
}

void SignInMock::expect_token_form(std::string form) {
    std::lock_guard hold(lock_);
    token_form_ = std::move(form);
}

void SignInMock::reply(Step step, Reply reply) {
    std::lock_guard hold(lock_);
    replies_[step] = std::move(reply);
}

// Clears only the replaced replies; the problems list and the expected token form stay as they
// were.
void SignInMock::reset() {
    std::lock_guard hold(lock_);
    replies_.clear();
}

std::size_t SignInMock::count(Step step) const { return https_.count(url(step)); }

std::vector<std::string> SignInMock::problems() const {
    std::lock_guard hold(lock_);
    return problems_;
}

// Each expected body embeds the token that the previous step's default reply issues. If a test
// replaces the Token reply with another access token, the UserAuth check still expects kMsAccess
// and notes the request.
Reply SignInMock::answer(Step step, const RecordedRequest& r) {
    std::lock_guard hold(lock_);
    std::string method = step == Profile ? "GET" : "POST";
    std::optional<std::string> content_type;
    std::optional<std::string> body;
    // Profile sets no content type or body, so only its method and authorization header are
    // checked; for Token, an unset token_form_ leaves body empty and any form passes.
    switch (step) {
        case Token:
            content_type = "application/x-www-form-urlencoded";
            body = token_form_;
            break;
        case UserAuth:
            content_type = "application/json";
            body = std::string(R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=)") + kMsAccess +
                   R"(","SiteName":"user.auth.xboxlive.com"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})";
            break;
        case Xsts:
            content_type = "application/json";
            body = std::string(R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[")") + kUserToken +
                   R"("]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})";
            break;
        case McLogin:
            content_type = "application/json";
            // With the defaults this expects {"identityToken":"XBL3.0 x=uhs-4711;xsts-SECRET-1"}:
            // the user hash and the XSTS token joined by a semicolon.
            body = std::string(R"({"identityToken":"XBL3.0 x=)") + kUserHash + ";" + kXstsToken + R"("})";
            break;
        case Profile:
            if (r.header("authorization") != std::string("Bearer ") + kMcAccess)
                problems_.push_back("profile: wrong authorization header");
            break;
    }
    auto note = [&](const std::string& what) { problems_.push_back(std::string(step_name(step)) + ": " + what); };
    if (r.method != method) note("method " + r.method);
    if (content_type && r.header("content-type") != content_type) note("content type " + r.header("content-type").value_or("(none)"));
    if (body && r.body != *body) note("body " + r.body);
    // problems_ is never cleared, so after one mismatched request every later request, on any
    // step, is also answered with 400.
    if (!problems_.empty()) return json(400, R"({"error":"unexpected request"})");

    // The checks run before this lookup, so a replaced reply is served only to a request that
    // passed them.
    if (auto it = replies_.find(step); it != replies_.end()) return it->second;
    switch (step) {
        case Token:
            return json(200, std::string(R"({"token_type":"bearer","expires_in":3600,"access_token":")") + kMsAccess +
                                 R"(","refresh_token":")" + kMsRefresh + R"("})");
        case UserAuth:
            return json(200, std::string(R"({"IssueInstant":"x","Token":")") + kUserToken +
                                 R"(","DisplayClaims":{"xui":[{"uhs":")" + kUserHash + R"("}]}})");
        case Xsts:
            return json(200, std::string(R"({"Token":")") + kXstsToken + R"(","DisplayClaims":{"xui":[{"uhs":")" +
                                 kUserHash + R"("}]}})");
        case McLogin:
            return json(200, std::string(R"({"username":"x","access_token":")") + kMcAccess +
                                 R"(","token_type":"Bearer","expires_in":86400})");
        case Profile:
            return json(200, std::string(R"({"id":")") + kUuid + R"(","name":")" + kName + R"(","skins":[]})");
    }
    return json(500, "{}");
}

SkinMock::SkinMock(MockHttps& h) : https(h) {}

std::string SkinMock::profile_url(const std::string& key) {
    return "https://sessionserver.mojang.com/session/minecraft/profile/" + key;
}

// The textures JSON is base64-encoded into the property's value, and skin_url is inserted
// unescaped; with slim false the SKIN object holds only its url.
std::string SkinMock::profile_with_skin(const std::string& skin_url, bool slim) {
    std::string textures = R"({"timestamp":1,"textures":{"SKIN":{"url":")" + skin_url + "\"" +
                           (slim ? R"(,"metadata":{"model":"slim"})" : "") + "}}}";
    return R"({"id":"x","name":"y","properties":[{"name":"textures","value":")" + base64_encode(textures) + "\"}]}";
}

// Writes the 8-byte signature, then the IHDR chunk (4 length bytes, 4 type bytes, 13 data bytes, 4
// zeroed CRC bytes): 33 bytes in all, the default size. Width and height are big-endian, so 64
// becomes 00 00 00 40. A larger total_size pads with zeros, while a smaller one leaves the 33
// bytes whole.
std::string SkinMock::png(std::uint32_t width, std::uint32_t height, std::size_t total_size) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (std::uint32_t v : {width, height}) {
        b += static_cast<char>(v >> 24);
        b += static_cast<char>(v >> 16);
        b += static_cast<char>(v >> 8);
        b += static_cast<char>(v);
    }
    b += std::string("\x08\x06\0\0\0", 5);  // depth, colour type, compression, filter, interlace
    b += std::string(4, '\0');              // CRC (not checked)
    if (b.size() < total_size) b += std::string(total_size - b.size(), '\0');
    return b;
}

}  // namespace quillomere::test
