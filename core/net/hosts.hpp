// Every outside host the launcher talks to, in one table, and the URL host
// parsing that every host check shares.
//
// The names are ours to configure. The download and image allow-lists, the
// Java, skin and update checks, the login window's navigation rule and the web
// view's content security policy all take their hosts from here, so tests that
// point the client at loopback services (through the test-only transport
// override, never through these names) exercise the very same checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomere::hosts {

// Mojang: metadata and data of the current content service, the older
// launcher-metadata and launcher hosts, libraries, asset objects, the
// launcher-content feed (patch notes and version pictures), sessions and skins.
inline constexpr std::string_view kMojangMeta = "piston-meta.mojang.com";
inline constexpr std::string_view kMojangData = "piston-data.mojang.com";
inline constexpr std::string_view kMojangLauncherMeta = "launchermeta.mojang.com";
inline constexpr std::string_view kMojangLauncher = "launcher.mojang.com";
inline constexpr std::string_view kMojangLibraries = "libraries.minecraft.net";
inline constexpr std::string_view kMojangResources = "resources.download.minecraft.net";
inline constexpr std::string_view kMojangLauncherContent = "launchercontent.mojang.com";
inline constexpr std::string_view kMojangSessionServer = "sessionserver.mojang.com";
inline constexpr std::string_view kMojangTextures = "textures.minecraft.net";

// Microsoft sign-in, Xbox Live, XSTS and the Minecraft services.
inline constexpr std::string_view kMicrosoftLogin = "login.live.com";
inline constexpr std::string_view kXboxUserAuth = "user.auth.xboxlive.com";
inline constexpr std::string_view kXboxXsts = "xsts.auth.xboxlive.com";
inline constexpr std::string_view kXboxAuth = "auth.xboxlive.com";  // relying party "http://auth.xboxlive.com"
inline constexpr std::string_view kMinecraftServices = "api.minecraftservices.com";

// Modrinth: API, file and image CDN, web site.
inline constexpr std::string_view kModrinthApi = "api.modrinth.com";
inline constexpr std::string_view kModrinthCdn = "cdn.modrinth.com";
inline constexpr std::string_view kModrinthSite = "modrinth.com";

// CurseForge: public API, the maker's proxy for it, the file and media CDNs,
// the media host and the web site.
inline constexpr std::string_view kCurseForgeApi = "api.curseforge.com";
inline constexpr std::string_view kCurseForgeProxy = "cf-proxy.pimvaro.net";
inline constexpr std::string_view kCurseForgeEdgeCdn = "edge.forgecdn.net";
inline constexpr std::string_view kCurseForgeMediaCdn = "media.forgecdn.net";
inline constexpr std::string_view kCurseForgeMediaFilesCdn = "mediafilez.forgecdn.net";
inline constexpr std::string_view kCurseForgeMedia = "media.curseforge.com";
inline constexpr std::string_view kCurseForgeSite = "www.curseforge.com";

// Code hosts whose release files packs may name.
inline constexpr std::string_view kGitHub = "github.com";
inline constexpr std::string_view kGitLab = "gitlab.com";
inline constexpr std::string_view kGitHubRaw = "raw.githubusercontent.com";

// Mod-loader metadata and repositories.
inline constexpr std::string_view kFabricMeta = "meta.fabricmc.net";
inline constexpr std::string_view kQuiltMeta = "meta.quiltmc.org";
inline constexpr std::string_view kForgeFiles = "files.minecraftforge.net";
inline constexpr std::string_view kForgeMaven = "maven.minecraftforge.net";
inline constexpr std::string_view kNeoForgeMaven = "maven.neoforged.net";

// The maker's update server.
inline constexpr std::string_view kUpdateServer = "downloads.pimvaro.net";

// Hosts from which catalogue and pack files may be downloaded.
inline constexpr std::array<std::string_view, 7> kDownloadHosts = {
    kGitHub, kGitLab, kModrinthCdn, kCurseForgeEdgeCdn, kCurseForgeMediaCdn, kCurseForgeMediaFilesCdn, kGitHubRaw,
};

// Hosts from which catalogue pictures may be shown.
inline constexpr std::array<std::string_view, 4> kImageHosts = {
    kModrinthCdn, kCurseForgeMediaCdn, kCurseForgeMedia, kCurseForgeEdgeCdn,
};

// Mojang hosts a Java runtime index may point to.
inline constexpr std::array<std::string_view, 4> kMojangFileHosts = {
    kMojangLauncherMeta, kMojangLauncher, kMojangMeta, kMojangData,
};

// Domains the Microsoft login window may show, each with its subdomains.
inline constexpr std::array<std::string_view, 6> kLoginDomains = {
    "live.com", "microsoftonline.com", "microsoft.com", "xboxlive.com", "msauth.net", "msftauth.net",
};

// Every host above that the HTTP client may be asked to reach. Test services
// present a certificate for all of them.
inline constexpr auto kAllHosts = std::to_array<std::string_view>({
    kMojangMeta,         kMojangData,         kMojangLauncherMeta,    kMojangLauncher,
    kMojangLibraries,    kMojangResources,    kMojangLauncherContent, kMojangSessionServer,
    kMojangTextures,     kMicrosoftLogin,     kXboxUserAuth,          kXboxXsts,
    kXboxAuth,           kMinecraftServices,  kModrinthApi,           kModrinthCdn,
    kModrinthSite,       kCurseForgeApi,      kCurseForgeProxy,       kCurseForgeEdgeCdn,
    kCurseForgeMediaCdn, kCurseForgeMediaFilesCdn, kCurseForgeMedia,  kCurseForgeSite,
    kGitHub,             kGitLab,             kGitHubRaw,             kFabricMeta,
    kQuiltMeta,          kForgeFiles,         kForgeMaven,            kNeoForgeMaven,
    kUpdateServer,       "microsoft.com",     "microsoftonline.com",
});

}  // namespace quillomere::hosts

namespace quillomere {

// The parts of a URL that host checks look at.
struct UrlHost {
    std::string scheme;               // lower case
    std::string host;                 // lower case; IPv6 literals keep their brackets
    std::optional<std::uint16_t> port;  // absent when not written or equal to the scheme's default
};

// A URL taken apart the way a browser's URL parser takes apart one of a
// special scheme (http, https): any run of "/" and "\" follows "scheme:", the
// authority ends at the first "/", "\", "?" or "#", user information ends at
// its last "@", and the port follows the host's first ":" outside brackets.
// Every host check starts from this one split, so the web view and the HTTP
// client never read two different hosts out of one URL.
struct UrlParts {
    std::string_view scheme;     // as written
    std::string_view slashes;    // the "/" and "\" between "scheme:" and the authority
    std::string_view authority;  // as written, user information included
    std::string_view host;       // as written; IPv6 literals keep their brackets
    std::optional<std::uint16_t> port;  // as written, absent when empty
    std::string_view rest;       // what follows the authority
};

// The scheme of a URL as written: the text before the first ":" when it is
// a letter, then letters, digits, "+", "-" or "."; nothing otherwise.
std::optional<std::string_view> url_scheme(std::string_view url);

// Nothing for a text without a scheme (see url_scheme), an empty host, a bracket without its partner or anything but
// a port after it, and a port that is not a number up to 65535.
std::optional<UrlParts> split_url(std::string_view url);

// Whether the host of a special URL (not in brackets) parses as a URL parser
// reads it: percent escapes decoded, no forbidden character, and a host whose
// last label is a number must be a valid IPv4 address.
bool is_url_domain_host(std::string_view host);

// Whether a URL holds white space or a control character (a NUL byte among
// them). Such a URL is refused without being repeated in the error.
bool has_control_or_space(std::string_view url);

// The URL of a host check (see split_url), stricter than a browser's parser
// so that a URL two parsers could read as different hosts is refused instead
// of guessed: nothing for white space or control characters anywhere,
// anything but exactly "//" after the scheme, and an authority holding "@",
// "\" or "%". The scheme and host are lower-cased; ":443" on https and ":80"
// on http count as no port.
std::optional<UrlHost> parse_url_host(std::string_view url);

// The host of an https URL (see parse_url_host), or nothing.
std::optional<std::string> parse_https_host(std::string_view url);

// Whether a link may be handed to the desktop's browser: at most 2000 bytes,
// valid UTF-8 without control characters or white space of any kind, an
// absolute URL with a host the browser accepts, and the scheme https (in any
// letter case).
bool open_url_allowed(std::string_view url);

// Whether `host` is exactly one of `list`.
template <std::size_t N>
bool host_in(std::string_view host, const std::array<std::string_view, N>& list) {
    for (auto h : list)
        if (h == host) return true;
    return false;
}

}  // namespace quillomere
