// Resource packs, shader packs and data packs from the Modrinth catalogue:
// the content search and the install of one project's pack file. Only
// Modrinth serves these kinds.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "catalogues/modpacks.hpp"
#include "catalogues/modrinth.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// One page of the content search.
inline constexpr std::uint32_t kContentPageSize = 20;
// The largest pack file an install takes.
inline constexpr std::uint64_t kMaxPackFileBytes = 1ull << 30;

// The reply of the content and mod installs: {"installed":[...],"manual":[...]}.
std::string serialize_install_result(const std::vector<std::string>& installed, const std::vector<std::string>& manual);

// The first version whose type is exactly "release", else the first one.
const modrinth::Version* pick_release_version(const std::vector<modrinth::Version>& versions);

// search_content: Modrinth projects of the kind ("mod", "shader",
// "datapack", "resourcepack") for the instance's game version, 20 from
// `offset`. Fails with the instance's load error, "invalid id" (game
// version) or "unknown content type" before any request.
Result<std::vector<SearchHit>> search_content(const HttpClient& client, const fs::path& root, std::string_view id,
                                              std::string_view kind, std::string_view query, std::uint32_t offset,
                                              std::stop_token stop = {});

// install_content: the release (else first) version of a project for the
// instance's game version, its primary (else first) file downloaded into the
// kind's folder and recorded in "mods.json" as picked by the player. A
// resource or shader pack whose project already has an entry is not fetched
// again; the reply then installs nothing. The entry is written under the
// metadata lock to a fresh load, so changes made during the download stay.
Result<std::string> install_content(const HttpClient& client, const fs::path& root, std::string_view id,
                                    std::string_view kind, std::string_view project,
                                    const std::optional<std::string>& world, std::stop_token stop = {});

}  // namespace quillomere
