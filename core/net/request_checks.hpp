// What the HTTP engine refuses before curl sees it: requests that cannot be
// built, hosts a client may not reach and redirect targets it does not
// follow, and the headers that stay behind when a redirect leaves its host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/hosts.hpp"
#include "net/http.hpp"

namespace quillomere {

// `loopback` below: the one origin of the update check's loopback client,
// nothing for the shared client.

// Why a URL the client may not reach is refused, or nothing. The shared
// client reaches any https host; the loopback client only its own origin,
// over http or https.
std::optional<std::string> refuse_target(const UrlHost& target, const std::optional<UrlHost>& loopback);

// Refuses a request that cannot be built ("builder error"): a URL that does
// not parse (or holds user information, white space or control characters,
// which host checks refuse as well), a scheme or host the client does not
// reach, a method or header name that is no token, a header value with a
// control character other than tab. Nothing when the request may go.
std::optional<Error> check_request(const HttpRequest& request, const std::optional<UrlHost>& loopback);

// "error following redirect for url (U): <why>".
Error redirect_error(std::string why, const std::string& url);

// The target of a redirect from `from` to `next`, checked like a request's
// URL; a target with white space or control characters is not repeated in
// the error.
Result<UrlHost> check_redirect_target(const std::string& from, const std::string& next,
                                      const std::optional<UrlHost>& loopback);

// Headers that carry a key or token (Authorization, Proxy-Authorization,
// Cookie, X-Api-Key, any letter case): they never follow a redirect to
// another host.
bool is_secret_header(std::string_view name);

}  // namespace quillomere
