/*
 * Reads Modrinth's reply records strictly through `ObjectReader`, one `read_json` overload per
 * record, and holds the request-side helpers that check ids and build search facets. Each reader
 * opens the value as an object labelled with its struct name, then reads keys in the order of its
 * calls. The first missing required key or wrong type returns that error at once, leaving fields
 * already read in `out`. `check_modrinth_id` guards ids before they go into request paths.
 * `modrinth_loader_names` feeds both the facet text built here and the version queries elsewhere.
 */
#include "catalogues/modrinth.hpp"

#include <algorithm>

namespace quillomere {

namespace modrinth {

// Keys with a default may be missing but not null; only optional fields take null.
Status read_json(const JsonValue& v, Hit& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Hit"));
    QM_TRY_STATUS(r.required("project_id", out.project_id));
    QM_TRY_STATUS(r.required("slug", out.slug));
    QM_TRY_STATUS(r.required("title", out.title));
    QM_TRY_STATUS(r.required("description", out.description));
    QM_TRY_STATUS(r.optional("icon_url", out.icon_url));
    QM_TRY_STATUS(r.required("downloads", out.downloads));
    QM_TRY_STATUS(r.required("author", out.author));
    QM_TRY_STATUS(r.optional("categories", out.categories));
    return {};
}

Status read_json(const JsonValue& v, SearchResult& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct SearchResult"));
    QM_TRY_STATUS(r.required("hits", out.hits));
    QM_TRY_STATUS(r.required("total_hits", out.total_hits));
    return {};
}

Status read_json(const JsonValue& v, Hashes& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Hashes"));
    QM_TRY_STATUS(r.optional("sha1", out.sha1));
    QM_TRY_STATUS(r.optional("sha512", out.sha512));
    return {};
}

Status read_json(const JsonValue& v, File& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct File"));
    QM_TRY_STATUS(r.required("url", out.url));
    QM_TRY_STATUS(r.required("filename", out.filename));
    QM_TRY_STATUS(r.required("primary", out.primary));
    QM_TRY_STATUS(r.required("size", out.size));
    QM_TRY_STATUS(r.required("hashes", out.hashes));
    return {};
}

Status read_json(const JsonValue& v, Dependency& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Dependency"));
    QM_TRY_STATUS(r.optional("project_id", out.project_id));
    QM_TRY_STATUS(r.required("dependency_type", out.dependency_type));
    return {};
}

Status read_json(const JsonValue& v, Version& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Version"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.optional("project_id", out.project_id));
    QM_TRY_STATUS(r.required("name", out.name));
    QM_TRY_STATUS(r.required("version_number", out.version_number));
    QM_TRY_STATUS(r.required("game_versions", out.game_versions));
    QM_TRY_STATUS(r.required("loaders", out.loaders));
    QM_TRY_STATUS(r.required("files", out.files));
    QM_TRY_STATUS(r.required("date_published", out.date_published));
    QM_TRY_STATUS(r.optional("version_type", out.version_type));
    QM_TRY_STATUS(r.optional("dependencies", out.dependencies));
    return {};
}

Status read_json(const JsonValue& v, Project& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Project"));
    QM_TRY_STATUS(r.optional("id", out.id));
    QM_TRY_STATUS(r.required("title", out.title));
    QM_TRY_STATUS(r.optional("icon_url", out.icon_url));
    return {};
}

// The object of hash -> Version; unlike a record, a repeated key is not an
// error: the later entry wins.
Status read_json(const JsonValue& v, VersionMap& out) {
    // The map is read from a JSON object only; any other type fails with a message naming what was
    // found.
    const JsonMembers* members = v.as_object();
    if (!members) return fail("invalid type: " + v.describe() + ", expected a map");
    out.reserve(members->size());
    for (const auto& [hash, item] : *members) {
        Version version;
        // One unreadable version fails the whole map, though entries inserted before it remain in
        // `out`.
        QM_TRY_STATUS(read_json(item, version));
        // `insert_or_assign` lets a later entry with the same hash replace the earlier one.
        out.insert_or_assign(hash, std::move(version));
    }
    return {};
}

}  // namespace modrinth

namespace {

// Ids go into request paths; the API's ids and game versions never need more.
bool is_id_byte(unsigned char c) {
    // Unlike the details-page rule, "." is allowed here, so game versions such as "1.20.1" pass.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

}  // namespace

Status check_modrinth_id(std::string_view id) {
    // The size is counted in bytes, and any non-ASCII byte fails `is_id_byte`. For example,
    // "abc-1.2" passes, while "", "..", "a/b" and any 65-byte id fail.
    if (id.empty() || id.size() > 64 || id == "." || id == ".." || !std::ranges::all_of(id, [](char c) {
            return is_id_byte(static_cast<unsigned char>(c));
        }))
        return fail("invalid id");
    return {};
}

std::vector<std::string> modrinth_loader_names(Loader loader) {
    switch (loader) {
        case Loader::vanilla: return {};
        case Loader::fabric: return {"fabric"};
        // Quilt comes first, then Fabric, and this order is kept in the query text.
        case Loader::quilt: return {"quilt", "fabric"};
        case Loader::forge: return {"forge"};
        case Loader::neoforge: return {"neoforge"};
    }
    // Reached only by a `Loader` value outside the listed cases, which then gets no names.
    return {};
}

std::string modrinth_mod_facets(std::string_view game_version, Loader loader) {
    // For example, "1.20.1" with quilt gives
    // [["project_type:mod"],["versions:1.20.1"],["categories:quilt","categories:fabric"]]. In
    // Modrinth's facet syntax, terms inside a group are alternatives and the groups must all
    // match.
    nlohmann::json facets = nlohmann::json::array();
    facets.push_back({"project_type:mod"});
    facets.push_back({"versions:" + std::string(game_version)});
    std::vector<std::string> categories;
    for (const std::string& name : modrinth_loader_names(loader)) categories.push_back("categories:" + name);
    // Vanilla yields no names, so its filter has only the first two groups; an empty group would
    // be a different filter.
    if (!categories.empty()) facets.push_back(categories);
    return to_compact(facets);
}

}  // namespace quillomere
