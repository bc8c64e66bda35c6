#include "update/update.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "base/text.hpp"
#include "net/download.hpp"
#include "net/hosts.hpp"

namespace quillomere {

// Only "version" is required; each other key may be absent or null.
Status read_json(const JsonValue& value, UpdateManifest& out) {
    QM_TRY(auto r, ObjectReader::open(value, "struct Manifest"));
    QM_TRY_STATUS(r.required("version", out.version));
    QM_TRY_STATUS(r.optional_or_null("notes", out.notes));
    QM_TRY_STATUS(r.optional_or_null("appimage_url", out.appimage_url));
    QM_TRY_STATUS(r.optional_or_null("appimage_sha256", out.appimage_sha256));
    QM_TRY_STATUS(r.optional_or_null("deb_url", out.deb_url));
    QM_TRY_STATUS(r.optional_or_null("windows_url", out.windows_url));
    QM_TRY_STATUS(r.optional_or_null("windows_sha256", out.windows_sha256));
    return {};
}

nlohmann::ordered_json to_json(const UpdateInfo& info) {
    nlohmann::ordered_json out;
    out["current"] = info.current;
    out["version"] = info.version;
    out["notes"] = info.notes ? nlohmann::ordered_json(*info.notes) : nlohmann::ordered_json(nullptr);
    out["can_apply"] = info.can_apply;
    out["download_url"] =
        info.download_url ? nlohmann::ordered_json(*info.download_url) : nlohmann::ordered_json(nullptr);
    return out;
}

std::string builtin_manifest_url() {
    return "https://" + std::string(hosts::kUpdateServer) + "/quillomere/latest.json";
}

std::string update_manifest_url() {
    const char* env = std::getenv(kUpdateManifestEnv);
    // An empty value or one that is not valid UTF-8 falls back to the built-in URL.
    if (env && *env && is_valid_utf8(env)) return env;
    return builtin_manifest_url();
}

namespace {

bool is_loopback_http(std::string_view url) {
    auto parsed = parse_url_host(url);
    return parsed && parsed->scheme == "http" && parsed->host == "127.0.0.1";
}

}  // namespace

HttpClient update_http_client(std::string_view manifest_url, const HttpClient& shared) {
    if (is_loopback_http(manifest_url)) {
        // If a loopback client cannot be built, the shared client is used instead.
        if (auto loopback = build_loopback_http_client(manifest_url)) return std::move(*loopback);
    }
    return shared;
}

Result<UpdateManifest> fetch_update_manifest(const HttpClient& client, const std::string& url, std::stop_token stop) {
    HttpRequest request;
    request.url = url;
    request.max_body = kJsonBodyCap;
    QM_TRY(auto response, client.send(request, std::move(stop)));
    // 403 and 404 are reported as kNoRelease rather than as an HTTP failure.
    if (response.status == 403 || response.status == 404) return fail(kNoRelease);
    QM_TRY_STATUS(check_status(response));
    return decode_json_body<UpdateManifest>(response.body);
}

// Each dot-separated part must be non-empty and made of digits, with one optional leading "+", and
// must fit 32 bits. Example: "1.2.+3" gives {1,2,3}, while "1..2", "1.2-beta", "" and "4294967296"
// give nothing.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
        if (part.empty()) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : part)
            if (c < '0' || c > '9') return std::nullopt;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// If either side cannot be parsed, the result is "not newer". Comparing numbers rather than text
// makes "1.10" newer than "1.9", and "1.2.0" newer than "1.2".
bool is_newer_version(std::string_view published, std::string_view current) {
    auto a = parse_version(published);
    auto b = parse_version(current);
    if (!a || !b) return false;
    return *a > *b;  // lexicographic: first differing part decides, a longer list with equal prefix is greater
}

bool is_allowed_update_url(std::string_view manifest_url, std::string_view candidate) {
    auto manifest = parse_url_host(manifest_url);
    auto cand = parse_url_host(candidate);
    if (!manifest || !cand) return false;
    // Plain http is accepted only when both the package and the manifest are on 127.0.0.1.
    const bool scheme_ok = cand->scheme == "https" ||
                           (cand->scheme == "http" && cand->host == "127.0.0.1" && manifest->host == "127.0.0.1");
    return scheme_ok && cand->host == manifest->host && cand->port == manifest->port;
}

std::optional<fs::path> appimage_path() {
    const char* env = std::getenv("APPIMAGE");
    if (!env || !*env) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(env), ec)) return std::nullopt;
    return fs::path(env);
}

bool running_as_appimage() { return appimage_path().has_value(); }

namespace {

bool is_sha256_text(std::string_view text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

}  // namespace

std::optional<UpdateInfo> update_check_result(const UpdateManifest& manifest, std::string_view current, bool as_appimage,
                                              std::string_view manifest_url) {
    // Gives no result when the manifest is not newer. can_apply needs both a running AppImage and
    // an allowed AppImage URL with a 64-hex-digit checksum.
    if (!is_newer_version(manifest.version, current)) return std::nullopt;
    const bool appimage_url_ok = manifest.appimage_url && is_allowed_update_url(manifest_url, *manifest.appimage_url);
    const bool usable = appimage_url_ok && manifest.appimage_sha256 && is_sha256_text(*manifest.appimage_sha256);
    UpdateInfo info;
    info.current = std::string(current);
    info.version = manifest.version;
    // Release notes are cut to their first kNotesChars characters.
    if (manifest.notes) info.notes = std::string(first_utf8_chars(*manifest.notes, kNotesChars));
    info.can_apply = as_appimage && usable;
    // The offered download prefers an allowed deb URL, then an allowed AppImage URL; with neither,
    // there is no link.
    if (manifest.deb_url && is_allowed_update_url(manifest_url, *manifest.deb_url)) info.download_url = manifest.deb_url;
    else if (appimage_url_ok) info.download_url = manifest.appimage_url;
    return info;
}

Result<std::optional<UpdateInfo>> check_for_update(const HttpClient& shared, std::string_view current,
                                                   std::stop_token stop) {
    const std::string url = update_manifest_url();
    const HttpClient client = update_http_client(url, shared);
    QM_TRY(auto manifest, fetch_update_manifest(client, url, std::move(stop)));
    return update_check_result(manifest, current, running_as_appimage(), url);
}

// The staged name replaces the last extension with ".update" in the same folder: "/opt/Q.AppImage"
// gives "/opt/Q.update" and "/opt/Q" gives "/opt/Q.update". Staying in one folder keeps the final
// rename on one filesystem.
fs::path update_staging_path(const fs::path& appimage) {
    fs::path staged = appimage;
    const std::string name = appimage.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) staged += ".update";
    else staged.replace_filename(name.substr(0, dot) + ".update");
    // "x.update" itself would be staged over itself.
    if (staged == appimage) staged += ".update";
    return staged;
}

Status download_update(const HttpClient& client, std::string_view manifest_url, const std::string& package_url,
                       std::string_view expected_sha256, const fs::path& dest, std::stop_token stop) {
    // The host is checked again here, before any request is made.
    if (!is_allowed_update_url(manifest_url, package_url)) return fail(kUnexpectedHost);
    const DownloadJob job{
        .url = package_url, .dest = dest, .sha256 = std::string(expected_sha256), .max_size = kUpdateSizeLimit};
    auto fetched = download_file_once(client, job, std::move(stop));
    if (fetched) return {};
    // A refused package leaves no staging file, not even one of an earlier try.
    const std::string& why = fetched.error().root();
    // Only a size or checksum refusal deletes the file; other errors return as they are and leave
    // any partial file in place.
    if (why == kDownloadTooLarge || why == kSha256Mismatch) ::unlink(dest.c_str());
    if (why == kDownloadTooLarge) return fail(kUpdateTooLarge);
    if (why == kSha256Mismatch) return fail(kChecksumMismatch);
    return fetched;
}

Status apply_update(const HttpClient& shared, std::string_view current, std::stop_token stop) {
    static std::mutex one_at_a_time;  // two applies would share the staging file
    // Steps run in this order: confirm the AppImage, fetch the manifest, download and verify into
    // the staging path, set the executable bit, then rename.
    std::lock_guard guard(one_at_a_time);

    const std::string first_url = update_manifest_url();
    const HttpClient client = update_http_client(first_url, shared);
    if (!running_as_appimage()) return fail("this copy of the launcher cannot update itself");
    auto appimage = appimage_path();
    if (!appimage) return fail("not running as an AppImage");

    const std::string url = update_manifest_url();
    QM_TRY(auto manifest, fetch_update_manifest(client, url, stop));
    if (!is_newer_version(manifest.version, current)) return fail("already up to date");
    if (!manifest.appimage_url) return fail("no AppImage in this release");
    if (!manifest.appimage_sha256) return fail("no checksum in this release");

    const fs::path staging = update_staging_path(*appimage);
    QM_TRY_STATUS(download_update(client, url, *manifest.appimage_url, *manifest.appimage_sha256, staging, stop));
    // The new file is made executable before the rename, so the replaced launcher can be started
    // again.
    if (::chmod(staging.c_str(), 0755) != 0) return fail(os_error(errno));
    if (::rename(staging.c_str(), appimage->c_str()) != 0) return fail(os_error(errno).context("replace AppImage"));
    return {};
}

// Deletes "<name>.old" for two fixed names and for the launcher's own file name. Errors, including
// absent files, are ignored.
void remove_update_leftovers(const fs::path& launcher_file) {
    if (!launcher_file.has_parent_path()) return;
    const fs::path folder = launcher_file.parent_path();
    std::vector<std::string> names = {"quillomere.exe", "WebView2Loader.dll"};
    if (launcher_file.has_filename()) names.push_back(launcher_file.filename().string());
    for (const auto& name : names) {
        std::error_code ec;
        fs::remove(folder / (name + ".old"), ec);
    }
}

// The restart target is the AppImage path first, then the given startup program, then the link
// "/proc/self/exe"; it is nothing only if that link cannot be read.
std::optional<fs::path> restart_program(const std::string& startup_exe) {
    if (auto appimage = appimage_path()) return appimage;
    if (!startup_exe.empty()) return fs::path(startup_exe);
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

}  // namespace quillomere
