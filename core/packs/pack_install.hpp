// Installing modpacks into new instances: a Modrinth pack or a CurseForge
// pack from the catalogue, or a pack file the player already has. Each runs
// as the body of the pack-install frame (packs/pack_frame.hpp) and checks
// the frame's stop between its steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/settings.hpp"
#include "catalogues/curseforge.hpp"
#include "content/missing.hpp"
#include "instances/instance.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "packs/pack_frame.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Pack archives over 512 MiB (as the catalogue states their size) are not listed.
inline constexpr std::uint64_t kMaxListedPackBytes = 536870912;

// What a pack install works with.
struct PackEnv {
    fs::path root;
    const HttpClient& client;
    EventSink& events;
    std::stop_token stop;
    // A copy of the current settings, taken under the settings lock.
    std::function<Settings()> settings;
    // Where the install records and marks the instance it creates (the
    // frame's record); none outside the frame, where the install keeps its
    // own record until its steps end.
    CreatedInstances* created = nullptr;
};

struct PackResult {
    Instance instance;
    std::vector<ManualFile> manual;
};

// {"instance":{...},"manual":[...]}, compact.
std::string serialize_pack_result(const Instance& instance, const std::vector<ManualFile>& manual);

// A catalogue version or file id that may name a cache file: 1 to 64 ASCII
// letters, digits, ".", "_" and "-", not beginning with "." and without "..".
bool is_pack_version_id(std::string_view id);

// The first SHA-1 (algo 1) of a CurseForge file.
std::optional<std::string> cf_file_sha1(const curseforge::FileInfo& file);

// "The author does not allow downloads outside www.curseforge.com".
std::string cf_no_download_text();

// Fetches "<root>/cache/<file name>" (kept when already current) and returns its path.
Result<fs::path> download_to_cache(const fs::path& root, const HttpClient& client, std::string_view file_name,
                                   const std::string& url, std::optional<std::uint64_t> size,
                                   std::optional<std::string> sha1, std::stop_token stop = {});

// The pack's files as one batch with "progress" stage "pack", at most
// max(width, 1) transfers at once. A later job for a destination already
// listed is dropped, so two transfers never write one file.
Status download_pack_files(EventSink& events, const HttpClient& client, std::vector<DownloadJob> jobs,
                           unsigned width, std::stop_token stop = {});

// Fetches an allowed image for the instance's icon: its bytes, or nothing
// on any failure.
std::optional<std::string> fetch_pack_icon(const HttpClient& client, const std::optional<std::string>& icon,
                                           std::stop_token stop = {});

// A Modrinth pack archive on disk into a new instance (source "mrpack"):
// index, instance, job list, overrides, downloads. After the instance exists
// every failure removes it again.
Result<Instance> install_mrpack_archive(const PackEnv& env, const fs::path& archive, unsigned width);

// A CurseForge pack archive on disk into a new instance (source
// "curseforge"): manifest, instance, file and project look-ups 200 ids per
// request, overrides, downloads, then "missing.json" for the files the
// player must fetch by hand. After the instance exists every failure removes it.
Result<PackResult> install_cf_archive(const PackEnv& env, const CfConfig& cf, const fs::path& archive,
                                      unsigned width);

// The three install commands' bodies.
Result<Instance> install_modrinth_pack(const PackEnv& env, std::string_view project, std::string_view version,
                                       const std::optional<std::string>& icon);
Result<PackResult> install_curseforge_pack(const PackEnv& env, std::string_view project, std::string_view version,
                                           const std::optional<std::string>& icon);
Result<PackResult> import_pack_file(const PackEnv& env, const fs::path& path);

}  // namespace quillomere
