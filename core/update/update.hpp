// The launcher's self-update: the update check (the published manifest, the
// version comparison, which package URLs are acceptable) and the apply (the
// size-limited and SHA-256-checked download of the new AppImage through the
// download engine, put in place of the running one), plus the start-up clean-up of leftovers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// The manifest the update server publishes. A member that is null counts as
// absent; other members are ignored.
struct UpdateManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> appimage_url;
    std::optional<std::string> appimage_sha256;
    std::optional<std::string> deb_url;
    std::optional<std::string> windows_url;     // the Windows edition's; read, not used
    std::optional<std::string> windows_sha256;  // likewise
};
Status read_json(const JsonValue& value, UpdateManifest& out);

// The reply of the update check when a newer release exists.
struct UpdateInfo {
    std::string current;
    std::string version;
    std::optional<std::string> notes;  // at most kNotesChars characters
    bool can_apply = false;
    std::optional<std::string> download_url;
};
nlohmann::ordered_json to_json(const UpdateInfo& info);

inline constexpr std::size_t kNotesChars = 500;
inline constexpr std::uint64_t kUpdateSizeLimit = 200ull << 20;  // 209,715,200 bytes, inclusive
inline constexpr const char* kUpdateManifestEnv = "QUILLOMERE_UPDATE_URL";

inline constexpr const char* kNoRelease = "no release has been published yet";
inline constexpr const char* kUpdateTooLarge = "update too large";
inline constexpr const char* kUnexpectedHost = "update from unexpected host";
inline constexpr const char* kChecksumMismatch = "checksum mismatch, update discarded";

// QUILLOMERE_UPDATE_URL when set, valid UTF-8 and not empty (unchanged),
// else the built-in manifest URL on the update server.
std::string update_manifest_url();
std::string builtin_manifest_url();

// The client for every request of one update operation: a separate loopback
// client when the manifest is plain http on 127.0.0.1, else the shared one
// (also when the loopback client cannot be built).
HttpClient update_http_client(std::string_view manifest_url, const HttpClient& shared);

// GET the manifest. 403 and 404 give kNoRelease; other failures the client's
// status, transport or decoding errors.
Result<UpdateManifest> fetch_update_manifest(const HttpClient& client, const std::string& url, std::stop_token stop);

// "0.17.6" -> {0, 17, 6}; nothing when any dot-separated part is not an
// unsigned 32-bit decimal number (one leading "+" allowed).
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text);
// Part by part from the left; a longer list with the other as prefix is newer.
// An unreadable version is never newer and never makes another newer.
bool is_newer_version(std::string_view published, std::string_view current);

// A package URL is acceptable when it is https, or http on 127.0.0.1 with the
// manifest there too, and names exactly the manifest URL's host and port.
bool is_allowed_update_url(std::string_view manifest_url, std::string_view candidate);

// APPIMAGE when it names an existing regular file (links followed; a relative
// value against the working folder).
std::optional<fs::path> appimage_path();
bool running_as_appimage();

// The reply of the check for a manifest, or nothing when it is not newer.
std::optional<UpdateInfo> update_check_result(const UpdateManifest& manifest, std::string_view current,
                                              bool as_appimage, std::string_view manifest_url);

// The whole check: manifest, then update_check_result.
Result<std::optional<UpdateInfo>> check_for_update(const HttpClient& shared, std::string_view current,
                                                   std::stop_token stop);

// Where the new AppImage is written before it replaces the running one: the
// extension replaced by "update" (".update" appended without one, and also
// when that would name the AppImage itself), in the same folder.
fs::path update_staging_path(const fs::path& appimage);

// Fetches the package into `dest` in one attempt of the download engine,
// which checks the size limit and the SHA-256 (letter case ignored): refused
// before any request when the URL is not acceptable, and before any file when
// the announced length is over the limit; cut off as soon as the running
// total passes it. A package over the limit or with another digest leaves no
// file at `dest`. On success `dest` holds exactly the bytes received, flushed
// to disk.
Status download_update(const HttpClient& client, std::string_view manifest_url, const std::string& package_url,
                       std::string_view expected_sha256, const fs::path& dest, std::stop_token stop);

// The whole apply: refuses a copy that is not an AppImage before any request,
// fetches the manifest, downloads into the staging file, sets mode 0755 and
// renames it over the AppImage. Calls are serialised: two never share the
// staging file at once.
Status apply_update(const HttpClient& shared, std::string_view current, std::stop_token stop);

// Deletes "<name>.old" beside the launcher file for the launcher's own file
// name and the two file names of its Windows edition; ignores every failure.
void remove_update_leftovers(const fs::path& launcher_file);

// The file a restart runs: the AppImage, else `startup_exe`, else the running
// executable as the system reports it now; nothing when none can be had.
std::optional<fs::path> restart_program(const std::string& startup_exe);

}  // namespace quillomere
