// Mods from the catalogues: the mod search, the install of a mod with its
// required dependencies (down to three levels) and the list of a mod's
// dependencies. Both catalogues: Modrinth by project id, CurseForge by its
// numeric project id (written "cf:<id>" in "mods.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "catalogues/modpacks.hpp"
#include "instances/instance.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

inline constexpr const char* kVanillaLoadsNoMods =
    "Vanilla loads no mods. Create the instance with Fabric, Quilt, Forge or NeoForge.";
// The most titles one install lists, and the most dependencies one list holds.
inline constexpr std::size_t kMaxInstallTitles = 30;
// Dependencies are read from items of depth 0, 1 and 2 only.
inline constexpr unsigned kMaxDependencyDepth = 3;
// The largest mod file installed.
inline constexpr std::uint64_t kMaxModFileBytes = 256ull << 20;

// "Vanilla", "Fabric", "Quilt", "Forge", "Neoforge": the loader inside messages.
std::string loader_display_name(Loader loader);

// search_mods: one page of 20 mods for the instance's game version and
// loader. Fails for a vanilla instance, then "unknown source".
Result<std::vector<SearchHit>> search_mods(const HttpClient& client, const fs::path& root, std::string_view id,
                                           std::string_view query, std::uint32_t offset, std::string_view source,
                                           const CfAccess& cf_access, std::stop_token stop = {});

struct InstallResult {
    std::vector<std::string> installed;  // titles, in install order
    std::vector<std::string> manual;     // CurseForge files to fetch by hand
};

// The two walks of install_mod. Each installs the named project and, with
// `deps`, its required dependencies depth first, skipping every project
// that "mods.json" already records. The entries of the call are put into a
// fresh load of "mods.json" under the metadata lock once the walk is done;
// on a failure nothing is written (files already downloaded stay).
Result<InstallResult> install_modrinth_mod(const fs::path& root, const HttpClient& client, const Instance& instance,
                                          std::string_view project, bool deps, std::stop_token stop = {});
Result<InstallResult> install_curseforge_mod(const fs::path& root, const HttpClient& client, const CfConfig& cf,
                                             const Instance& instance, std::uint32_t project_id, bool deps,
                                             std::stop_token stop = {});
// install_mod: the reply text.
Result<std::string> install_mod(const HttpClient& client, const fs::path& root, std::string_view id,
                                std::string_view project, std::string_view source, bool deps,
                                const CfAccess& cf_access, std::stop_token stop = {});

// One row of mod_dependencies.
struct DependencyInfo {
    std::string id;
    std::string title;
    std::optional<std::string> icon;
    bool installed = false;
    bool operator==(const DependencyInfo&) const = default;
};
std::string serialize_dependencies(const std::vector<DependencyInfo>& rows);

// mod_dependencies: the required mods of a project (not the project
// itself), depth first, each once, at most 30, with whether "mods.json"
// records them. A project that cannot be fetched only drops out.
Result<std::vector<DependencyInfo>> mod_dependencies(const HttpClient& client, const fs::path& root,
                                                     std::string_view id, std::string_view project,
                                                     std::string_view source, const CfAccess& cf_access,
                                                     std::stop_token stop = {});

}  // namespace quillomere
