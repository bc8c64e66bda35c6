// Loopback stand-ins for the Microsoft, Xbox Live, XSTS and Minecraft
// services and for Mojang's skin services, on top of MockHttps.
//
//     MockHttps https;
//     SignInMock signin(https);                    // every step answers with success
//     signin.expect_token_form(expected_form);     // the exact form body of the token step
//     signin.reply(SignInMock::Xsts, {.status = 401, .body = R"({"XErr":2148916238})"});
//     ... run the chain with https.client() ...
//     EXPECT_EQ(signin.problems(), std::vector<std::string>{});
//
// Each step checks its request exactly (method, Content-Type, body, the
// bearer header of the profile) against the tokens the previous step issued;
// a request that differs is answered with 400 and noted in problems().
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mock_https.hpp"

namespace quillomere::test {

class SignInMock {
public:
    enum Step { Token, UserAuth, Xsts, McLogin, Profile };

    // The tokens and identity the mocks issue. Every one of them is a secret
    // that must never appear in a reply, an event or an error text (except
    // the profile id and name, which are not secrets).
    static constexpr const char* kMsAccess = "ms-access-SECRET-1";
    static constexpr const char* kMsRefresh = "ms-refresh-SECRET-1";
    static constexpr const char* kUserToken = "xbl-user-SECRET-1";
    static constexpr const char* kUserHash = "uhs-4711";
    static constexpr const char* kXstsToken = "xsts-SECRET-1";
    static constexpr const char* kMcAccess = "mc-access-SECRET-1";
    static constexpr const char* kUuid = "11112222333344445555666677778888";
    static constexpr const char* kName = "Steve";
    static std::vector<std::string> secrets();

    explicit SignInMock(MockHttps& https);

    // The exact form body the token step expects; unset accepts any form.
    void expect_token_form(std::string form);
    // Replaces the success reply of one step.
    void reply(Step step, Reply reply);
    // Every step answers with success again.
    void reset();
    std::size_t count(Step step) const;
    std::vector<std::string> problems() const;

    static std::string url(Step step);
    static Reply json(int status, std::string body);

private:
    Reply answer(Step step, const RecordedRequest& request);

    MockHttps& https_;
    mutable std::mutex lock_;
    std::optional<std::string> token_form_;
    std::map<Step, Reply> replies_;
    std::vector<std::string> problems_;
    // Last: ended first, so no answer runs on the members above once they die.
    std::vector<RouteLease> routes_;
};

// Mojang's profile service and texture host for one account.
class SkinMock {
public:
    explicit SkinMock(MockHttps& https);
    static std::string profile_url(const std::string& key);
    // A profile whose "textures" property names `skin_url` (and the slim model when asked).
    static std::string profile_with_skin(const std::string& skin_url, bool slim);
    // A minimal image that passes the skin rule: signature and IHDR of width x height.
    static std::string png(std::uint32_t width, std::uint32_t height, std::size_t total_size = 33);

    MockHttps& https;
};

}  // namespace quillomere::test
