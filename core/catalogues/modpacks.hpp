// Modpack search and the version lists of a modpack, in both catalogues, with
// the search-hit record every search replies (the mod and content searches
// use the same record, query cleaning and page-size rule).
//
// The settings are asked for the CurseForge access only when a call needs it
// (`CfAccess`), so a bad argument fails before the settings are read and no
// lock is held across a request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "catalogues/curseforge.hpp"
#include "catalogues/modrinth.hpp"
#include "net/http.hpp"

namespace quillomere {

// One search result, as every search replies it.
struct SearchHit {
    std::string source;  // "modrinth" or "curseforge"
    std::string id;      // Modrinth's project id, or CurseForge's id in decimal
    std::string title;
    std::string description;
    std::optional<std::string> icon;
    std::uint64_t downloads = 0;
    std::string author;  // empty for CurseForge

    bool operator==(const SearchHit&) const = default;
};

// One version of a modpack, as both version lists reply it.
struct PackVersion {
    std::string id;
    std::string name;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;

    bool operator==(const PackVersion&) const = default;
};

// Computes the CurseForge access from the current settings (the caller takes
// and releases the settings lock inside).
using CfAccess = std::function<Result<CfConfig>()>;

inline constexpr const char* kUnknownSource = "unknown source";

// Drops control characters (U+0000..U+001F, U+007F..U+009F) and keeps at most
// the first 100 characters that remain; nothing else changes.
std::string clean_search_query(std::string_view query);

// 0 becomes 1, above 50 becomes 50.
std::uint32_t search_page_size(std::uint32_t requested);

SearchHit hit_from_modrinth(const modrinth::Hit& hit);
SearchHit hit_from_curseforge(const curseforge::Mod& mod);

// Compact JSON arrays with the keys in their fixed order.
std::string serialize_search_hits(const std::vector<SearchHit>& hits);
std::string serialize_pack_versions(const std::vector<PackVersion>& versions);

// A CurseForge file as a pack version: its "gameVersions" entries that are
// empty or begin with a digit are game versions, every other one a loader.
PackVersion pack_version_from_curseforge(const curseforge::FileInfo& file);
PackVersion pack_version_from_modrinth(const modrinth::Version& version);

// One page of Modrinth's search: GET "/search" with the query parameters
// query (already cleaned), facets (compact JSON), limit and offset, in this
// order; the hits in the catalogue's order.
Result<std::vector<SearchHit>> modrinth_search(const HttpClient& client, std::string_view query,
                                               std::string_view facets, std::uint32_t limit, std::uint32_t offset,
                                               std::stop_token stop = {});

// One page of 20 modpacks from "modrinth" or "curseforge"; any other source
// fails with "unknown source" before any request or settings access.
Result<std::vector<SearchHit>> search_modpacks(const HttpClient& client, std::string_view source,
                                               std::string_view query, std::uint32_t offset,
                                               const CfAccess& cf_access, std::stop_token stop = {});

// Every version of a Modrinth modpack, in the catalogue's order.
Result<std::vector<PackVersion>> modrinth_pack_versions(const HttpClient& client, std::string_view project,
                                                        std::stop_token stop = {});

// The first page of a CurseForge modpack's files. The project is read as a
// number before the settings are asked.
Result<std::vector<PackVersion>> curseforge_pack_versions(const HttpClient& client, std::string_view project,
                                                          const CfAccess& cf_access, std::stop_token stop = {});

}  // namespace quillomere
