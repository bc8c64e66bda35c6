// The pure parts of the Microsoft login window: the state value, the
// authorize URL, which navigations the window may load, and reading the
// redirect that carries the authorization code.
//
// The window itself lives in the shell; it asks login_navigation before every
// navigation. The redirect URI is caught there and never loaded, so the code
// never reaches any server but the token endpoint.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accounts/auth.hpp"
#include "base/error.hpp"

namespace quillomere {

// A fresh random version-4 UUID as 32 lower-case hexadecimal digits.
std::string make_login_state();

// The authorize endpoint with client_id, response_type, redirect_uri, scope,
// prompt and state, form-encoded in that order.
std::string authorize_url(std::string_view client_id, std::string_view state,
                          std::string_view authorize_base = signin::kAuthorizeUrl,
                          std::string_view redirect_uri = signin::kDesktopRedirectUri);

// What the login window does with a navigation.
enum class LoginNavigation {
    Load,      // an https page of an allowed domain or one of its subdomains
    Refuse,    // anything else: not loaded, nothing reported
    Redirect,  // the redirect URI: caught, never loaded
};

// The rule of the login window: a URL text that begins with the redirect URI
// is the redirect; otherwise only https URLs whose host is one of `domains` or
// ends with "." and one of them are loaded. Hosts are read by the one URL host
// parser of the host checks, so an authority with "@", "\" or white space is
// refused rather than guessed.
LoginNavigation login_navigation(std::string_view url, std::string_view redirect_uri,
                                 std::span<const std::string_view> domains);

// The authorization code of a redirect URL: the query's first "state" must be
// `expected_state` ("login state mismatch"), then an "error" fails with
// "login denied: <error>", a missing "code" with "no code in redirect".
Result<std::string> parse_redirect(std::string_view url, std::string_view expected_state);

// Reads an application/x-www-form-urlencoded query ("+" is a space, percent
// escapes decoded, invalid UTF-8 replaced) and gives the first value of
// `name`, if any.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

}  // namespace quillomere
