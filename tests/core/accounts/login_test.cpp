/*
 * Tests the login-window helpers: building the authorize URL, making the random state, deciding
 * per URL whether the window loads it, refuses it or treats it as the redirect, and parsing the
 * code out of that redirect. These are the checks the window relies on before any token request.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "accounts/login.hpp"
#include "net/hosts.hpp"

using namespace quillomere;

TEST(LoginWindow, AuthorizeUrlCarriesSixPairsInOrder) {
    // The six pairs appear in a fixed order with the redirect percent-encoded and the scope's
    // space written as '+'.
    EXPECT_EQ(authorize_url("00000000402b5328", "0123456789abcdef0123456789abcdef"),
              "https://login.live.com/oauth20_authorize.srf?client_id=00000000402b5328&response_type=code"
              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf"
              "&scope=XboxLive.signin+offline_access&prompt=select_account&state=0123456789abcdef0123456789abcdef");
}

TEST(LoginWindow, StateIsFreshLowerCaseHex) {
    std::set<std::string> seen;
    // Fifty draws must all differ and each must be 32 lowercase hex characters.
    for (int i = 0; i < 50; ++i) {
        std::string s = make_login_state();
        ASSERT_EQ(s.size(), 32u);
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
        EXPECT_EQ(s[12], '4') << s;  // version 4
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(LoginWindow, NavigationDecisions) {
    using N = LoginNavigation;
    const std::string redirect = "https://login.live.com/oauth20_desktop.srf";
    // Only https URLs load, and only when the host equals or ends under an allowed domain,
    // compared without case and with the default port accepted. Lookalike suffixes, user-info and
    // backslash forms, and domain text in the path or query are all refused.
    const std::pair<const char*, N> cases[] = {
        {"https://login.live.com/oauth20_authorize.srf?x=1", N::Load},
        {"https://live.com/", N::Load},
        {"https://account.live.com/", N::Load},
        {"https://a.b.microsoftonline.com/path", N::Load},
        {"https://LOGIN.MICROSOFT.COM/", N::Load},
        {"https://login.live.com:443/", N::Load},
        {"https://xboxlive.com", N::Load},
        {"https://logincdn.msauth.net/x.js", N::Load},
        {"http://login.live.com/", N::Refuse},
        {"ftp://login.live.com/", N::Refuse},
        {"https://evillive.com/", N::Refuse},
        {"https://live.com.evil.example/", N::Refuse},
        {"https://example.com/?to=login.live.com", N::Refuse},
        {"https://login.live.com@evil.example/", N::Refuse},
        {"https://evil.example\\@login.live.com/", N::Refuse},
        {"https://evil.example/.live.com", N::Refuse},
        {"javascript:alert(1)", N::Refuse},
        {"about:blank", N::Refuse},
        {"", N::Refuse},
        {"https://login.live.com/oauth20_desktop.srf?code=c&state=s", N::Redirect},
        {"https://login.live.com/oauth20_desktop.srfx", N::Redirect},  // a plain prefix test
        {"https://login.live.com/oauth20_desktop.sr", N::Load},
    };
    for (const auto& [url, want] : cases)
        EXPECT_EQ(login_navigation(url, redirect, hosts::kLoginDomains), want) << url;
}

TEST(LoginWindow, RedirectParser) {
    const std::string base = "https://login.live.com/oauth20_desktop.srf?";
    // The first code and the first state win. The state is checked before the error or code, so a
    // wrong or missing state hides them. An error value is decoded and reported even when empty.
    const std::pair<std::string, std::string> cases[] = {
        {"code=M.C1&state=s1", "M.C1"},
        {"state=s1&code=a%2Bb+c", "a+b c"},
        {"code=first&code=second&state=s1", "first"},
        {"state=s1&state=other&code=c", "c"},
        {"code=c&state=other", "error: login state mismatch"},
        {"code=c", "error: login state mismatch"},
        {"error=access_denied&state=wrong", "error: login state mismatch"},
        {"error=access+denied&error_description=x&state=s1", "error: login denied: access denied"},
        {"error=&state=s1&code=c", "error: login denied: "},
        {"state=s1", "error: no code in redirect"},
        {"state=s1&code=%FF", "\xEF\xBF\xBD"},
        {"state=s%31&code=c#frag", "c"},
    };
    for (const auto& [query, want] : cases) {
        auto r = parse_redirect(base + query, "s1");
        std::string got = r ? *r : "error: " + r.error().text();
        EXPECT_EQ(got, want) << query;
    }
    // An unparsable URL fails with a non-empty error instead of being read as a query.
    auto bad = parse_redirect("https://[zz/?state=s1&code=c", "s1");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().text().empty());
}
