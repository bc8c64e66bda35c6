/*
 * Maps both catalogues' search replies and version lists onto the shared `SearchHit` and
 * `PackVersion` records, and writes those records as compact JSON arrays for the front end.
 * `search_modpacks` cleans the query, checks the source, then either hands off to
 * `modrinth_search` with a modpack facet or builds a CurseForge "/mods/search" request. Both paths
 * send through `catalogue::send_checked`, so an error status fails before the body is read. The
 * version lists reuse each catalogue's fetcher and map every entry in reply order. The CurseForge
 * settings are read through `cf_access` only after the cheaper argument checks have passed.
 */
#include "catalogues/modpacks.hpp"

#include <algorithm>

#include "catalogues/fetch.hpp"
#include "base/text.hpp"

namespace quillomere {

namespace {

// Catalogue codes of the CurseForge search: the game, its class of modpacks,
// and sorting by popularity.
constexpr const char* kCfGameId = "432";
constexpr const char* kCfModpackClass = "4471";
constexpr const char* kCfSortPopularity = "2";

// Passed through `search_page_size`, which leaves 20 unchanged since it lies inside 1..50.
constexpr std::uint32_t kModpackPageSize = 20;
constexpr std::size_t kMaxQueryChars = 100;

// Starts from an explicit array, so an empty list serializes as [] and never as null.
nlohmann::ordered_json strings(const std::vector<std::string>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::string& s : list) out.push_back(s);
    return out;
}

}  // namespace

std::string clean_search_query(std::string_view query) {
    std::string out;
    std::size_t chars = 0;
    // The limit counts kept code points, not bytes, and dropped control characters do not count.
    // For example, "a\tb" gives "ab" with chars = 2, and a 150-letter query keeps its first 100
    // letters.
    for (std::size_t i = 0; i < query.size() && chars < kMaxQueryChars;) {
        const Utf8Char c = decode_utf8(query, i);  // a query comes from JSON text, so it is valid
        // When decoding gives no code point, the bytes are not treated as a control character and
        // are kept unchanged.
        const bool control = c.cp && (*c.cp <= 0x1F || (*c.cp >= 0x7F && *c.cp <= 0x9F));
        if (!control) {
            out.append(query.substr(i, c.len));
            ++chars;
        }
        // Advancing by the decoded length keeps multi-byte characters whole, both when kept and
        // when skipped.
        i += c.len;
    }
    return out;
}

std::uint32_t search_page_size(std::uint32_t requested) {
    // For example, 0 gives 1, 20 gives 20, and 80 gives 50.
    return std::clamp<std::uint32_t>(requested, 1, 50);
}

SearchHit hit_from_modrinth(const modrinth::Hit& hit) {
    return SearchHit{"modrinth", hit.project_id, hit.title, hit.description, hit.icon_url, hit.downloads, hit.author};
}

SearchHit hit_from_curseforge(const curseforge::Mod& mod) {
    std::optional<std::string> icon;
    // Only the logo's thumbnail is used; a mod without a logo gets no icon.
    if (mod.logo) icon = mod.logo->thumbnailUrl;
    return SearchHit{"curseforge", std::to_string(mod.id), mod.name, mod.summary, std::move(icon),
                     curseforge_download_count(mod.downloadCount), ""};
}

std::string serialize_search_hits(const std::vector<SearchHit>& hits) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const SearchHit& h : hits) {
        nlohmann::ordered_json o;
        o["source"] = h.source;
        o["id"] = h.id;
        o["title"] = h.title;
        o["description"] = h.description;
        // A missing icon is written as JSON null rather than left out, so every object carries all
        // seven keys in the same order.
        o["icon"] = h.icon ? nlohmann::ordered_json(*h.icon) : nlohmann::ordered_json(nullptr);
        o["downloads"] = h.downloads;
        o["author"] = h.author;
        out.push_back(std::move(o));
    }
    return to_compact(out);
}

std::string serialize_pack_versions(const std::vector<PackVersion>& versions) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const PackVersion& v : versions) {
        nlohmann::ordered_json o;
        o["id"] = v.id;
        o["name"] = v.name;
        o["game_versions"] = strings(v.game_versions);
        o["loaders"] = strings(v.loaders);
        out.push_back(std::move(o));
    }
    return to_compact(out);
}

PackVersion pack_version_from_modrinth(const modrinth::Version& version) {
    return PackVersion{version.id, version.version_number, version.game_versions, version.loaders};
}

PackVersion pack_version_from_curseforge(const curseforge::FileInfo& file) {
    PackVersion out{std::to_string(file.id), file.fileName, {}, {}};
    for (const std::string& entry : file.gameVersions) {
        // For example, "1.20.1" becomes a game version, "Forge" becomes a loader, and an empty
        // entry counts as a game version.
        if (entry.empty() || (entry[0] >= '0' && entry[0] <= '9')) out.game_versions.push_back(entry);
        else out.loaders.push_back(entry);
    }
    return out;
}

Result<std::vector<SearchHit>> modrinth_search(const HttpClient& client, std::string_view query,
                                               std::string_view facets, std::uint32_t limit, std::uint32_t offset,
                                               std::stop_token stop) {
    HttpRequest request{.url = std::string(kModrinthApiBase) + "/search", .max_body = kJsonBodyCap};
    // The parameters are added in this fixed order. The query is used exactly as the caller passes
    // it.
    request.query({{"query", std::string(query)},
                   {"facets", std::string(facets)},
                   {"limit", std::to_string(limit)},
                   {"offset", std::to_string(offset)}});
    // This sends and status-checks only; `parse_search_result` then decodes the body into a
    // `SearchResult`.
    QM_TRY(auto response, catalogue::send_checked(client, request, std::move(stop)));
    QM_TRY(auto result, parse_search_result(response));
    std::vector<SearchHit> out;
    out.reserve(result.hits.size());
    for (const modrinth::Hit& hit : result.hits) out.push_back(hit_from_modrinth(hit));
    return out;
}

Result<std::vector<SearchHit>> search_modpacks(const HttpClient& client, std::string_view source,
                                               std::string_view query, std::uint32_t offset,
                                               const CfAccess& cf_access, std::stop_token stop) {
    const std::string cleaned = clean_search_query(query);
    // Text form for the CurseForge parameter; the Modrinth branch passes the same clamped number
    // directly.
    const std::string page_size = std::to_string(search_page_size(kModpackPageSize));
    // Only the CurseForge branch fills this; the Modrinth branch returns before it is used.
    std::vector<SearchHit> out;
    if (source == "modrinth")
        return modrinth_search(client, cleaned, R"([["project_type:modpack"]])", search_page_size(kModpackPageSize),
                               offset, std::move(stop));
    if (source != "curseforge") return fail(kUnknownSource);
    QM_TRY(CfConfig config, cf_access());
    HttpRequest request = curseforge_get(config, "/mods/search");
    request.query({{"gameId", kCfGameId},
                   {"classId", kCfModpackClass},
                   {"searchFilter", cleaned},
                   {"index", std::to_string(offset)},
                   {"pageSize", page_size},
                   {"sortField", kCfSortPopularity},
                   {"sortOrder", "desc"}});
    QM_TRY(auto response, catalogue::send_checked(client, request, std::move(stop)));
    QM_TRY(auto mods, parse_curseforge_mods(response));
    for (const curseforge::Mod& mod : mods) out.push_back(hit_from_curseforge(mod));
    return out;
}

Result<std::vector<PackVersion>> modrinth_pack_versions(const HttpClient& client, std::string_view project,
                                                        std::stop_token stop) {
    QM_TRY(auto versions, modrinth_project_versions(client, project, std::move(stop)));
    std::vector<PackVersion> out;
    out.reserve(versions.size());
    for (const modrinth::Version& v : versions) out.push_back(pack_version_from_modrinth(v));
    return out;
}

Result<std::vector<PackVersion>> curseforge_pack_versions(const HttpClient& client, std::string_view project,
                                                          const CfAccess& cf_access, std::stop_token stop) {
    // The id is parsed before `cf_access` runs, so a malformed project fails without touching the
    // settings.
    QM_TRY(std::uint32_t id, parse_curseforge_id(project));
    QM_TRY(CfConfig config, cf_access());
    QM_TRY(auto files, curseforge_mod_files(config, client, id, std::move(stop)));
    std::vector<PackVersion> out;
    out.reserve(files.size());
    for (const curseforge::FileInfo& f : files) out.push_back(pack_version_from_curseforge(f));
    return out;
}

}  // namespace quillomere
