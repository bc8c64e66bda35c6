/*
 * Reads version files, the version manifest and their parts from JSON, merges a child version into
 * its parent, and lists manifest versions by category. Each read_json fills one record through
 * ObjectReader, and parse_version_json and parse_manifest wrap the top-level read.
 * merge_version_json yields a record with inheritsFrom cleared, its libraries deduplicated by
 * library_key among those rules_allow accepts.
 */
#include "game/versions.hpp"

#include <array>
#include <set>
#include <utility>

#include "base/paths.hpp"
#include "game/rules.hpp"

namespace quillomere {

// ---- version file records ---------------------------------------------------

std::vector<std::string> OneOrMany::texts() const {
    // Returns a copy in either case; a single string becomes a one-element list.
    if (const auto* one = std::get_if<std::string>(&value)) return {*one};
    return std::get<std::vector<std::string>>(value);
}

Status read_json(const JsonValue& v, OsRule& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct OsRule"));
    QM_TRY_STATUS(r.optional("name", out.name));
    QM_TRY_STATUS(r.optional("arch", out.arch));
    return {};
}

Status read_json(const JsonValue& v, Rule& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Rule"));
    QM_TRY_STATUS(r.required("action", out.action));
    QM_TRY_STATUS(r.optional("os", out.os));
    QM_TRY_STATUS(r.optional("features", out.features));
    return {};
}

Status read_json(const JsonValue& v, OneOrMany& out) {
    if (const std::string* s = v.as_string()) {
        out.value = *s;
        return {};
    }
    std::vector<std::string> many;
    // An array is accepted only when every element reads as a string; a mixed array, like a
    // number, falls to the generic failure.
    if (v.is_array() && read_json(v, many)) {
        out.value = std::move(many);
        return {};
    }
    return fail("data did not match any variant of untagged enum OneOrMany");
}

Status read_json(const JsonValue& v, Ruled& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Ruled"));
    QM_TRY_STATUS(r.required("rules", out.rules));
    QM_TRY_STATUS(r.required("value", out.value));
    return {};
}

Status read_json(const JsonValue& v, Arg& out) {
    if (const std::string* s = v.as_string()) {
        out.value = *s;
        return {};
    }
    // The two forms carry no tag; the cause inside a broken ruled entry is
    // not reported, only that neither form matched.
    Ruled ruled;
    if (v.is_object() && read_json(v, ruled)) {
        out.value = std::move(ruled);
        return {};
    }
    return fail("data did not match any variant of untagged enum Arg");
}

Status read_json(const JsonValue& v, Arguments& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Arguments"));
    QM_TRY_STATUS(r.optional("game", out.game));
    QM_TRY_STATUS(r.optional("jvm", out.jvm));
    return {};
}

Status read_json(const JsonValue& v, Artifact& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Artifact"));
    QM_TRY_STATUS(r.optional("path", out.path));
    QM_TRY_STATUS(r.optional("url", out.url));
    QM_TRY_STATUS(r.optional("sha1", out.sha1));
    QM_TRY_STATUS(r.optional("size", out.size));
    return {};
}

Status read_json(const JsonValue& v, LibDownloads& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct LibDownloads"));
    QM_TRY_STATUS(r.optional("artifact", out.artifact));
    QM_TRY_STATUS(r.optional("classifiers", out.classifiers));
    return {};
}

Status read_json(const JsonValue& v, Library& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Library"));
    QM_TRY_STATUS(r.optional("name", out.name));
    QM_TRY_STATUS(r.optional("downloads", out.downloads));
    QM_TRY_STATUS(r.optional("rules", out.rules));
    QM_TRY_STATUS(r.optional("natives", out.natives));
    QM_TRY_STATUS(r.optional("url", out.url));
    return {};
}

Status read_json(const JsonValue& v, AssetIndexRef& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct AssetIndexRef"));
    // Presence first, in table order, so that an index lacking both `id`
    // and `url` names `id`.
    QM_TRY_STATUS(r.required("id", out.id));
    // url is checked for presence here but its value is read last, so a bad sha1 or size is
    // reported before a url of the wrong type.
    QM_TRY(const JsonValue* url, r.get("url"));
    if (!url) return fail("missing field `url`");
    QM_TRY_STATUS(r.optional("sha1", out.sha1));
    QM_TRY_STATUS(r.optional("size", out.size));
    QM_TRY_STATUS(read_json(*url, out.url));
    return {};
}

Status read_json(const JsonValue& v, Downloads& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Downloads"));
    QM_TRY_STATUS(r.optional("client", out.client));
    return {};
}

Status read_json(const JsonValue& v, JavaVersion& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct JavaVersion"));
    QM_TRY_STATUS(r.required("majorVersion", out.majorVersion));
    QM_TRY_STATUS(r.optional("component", out.component));
    return {};
}

// Every field is optional, so a version file holding only an inheritsFrom reference reads
// successfully and relies on the merge for the rest.
Status read_json(const JsonValue& v, VersionJson& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct VersionJson"));
    QM_TRY_STATUS(r.optional("id", out.id));
    QM_TRY_STATUS(r.optional("inheritsFrom", out.inheritsFrom));
    QM_TRY_STATUS(r.optional("mainClass", out.mainClass));
    QM_TRY_STATUS(r.optional("minecraftArguments", out.minecraftArguments));
    QM_TRY_STATUS(r.optional("arguments", out.arguments));
    QM_TRY_STATUS(r.optional("libraries", out.libraries));
    QM_TRY_STATUS(r.optional("assetIndex", out.assetIndex));
    QM_TRY_STATUS(r.optional("assets", out.assets));
    QM_TRY_STATUS(r.optional("downloads", out.downloads));
    QM_TRY_STATUS(r.optional("javaVersion", out.javaVersion));
    QM_TRY_STATUS(r.optional("type", out.type));
    return {};
}

Result<VersionJson> parse_version_json(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    VersionJson out;
    QM_TRY_STATUS(read_json(v, out));
    return out;
}

bool is_valid_asset_index_id(std::string_view id) {
    // Example: "1.20" and "pre-1_x" pass; ".x", "a..b", an empty id, a 65-character id or one
    // containing "/" fail.
    if (id.empty() || id.size() > 64 || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// ---- loading and merging ----------------------------------------------------

Result<fs::path> version_json_path(const fs::path& root, std::string_view id) {
    // The id must pass is_safe_file_name before it becomes both a folder name and a file name.
    if (!is_safe_file_name(id)) return fail("bad version id");
    std::string name(id);
    return root / "versions" / name / (name + ".json");
}

std::string library_key(std::string_view name) {
    // Everything from the first '@' is dropped; with no '@', find gives npos and the whole name is
    // kept.
    std::string_view coord = name.substr(0, name.find('@'));
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = coord.find(':', start);
        parts.push_back(coord.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // parts always holds at least one element, even for an empty name.
    std::string key(parts[0]);
    key += ':';
    if (parts.size() > 1) key += parts[1];
    key += ':';
    // The version (third part) is left out so two versions of one library share a key:
    // "org.lwjgl:lwjgl:3.3.1:natives-linux" gives "org.lwjgl:lwjgl:natives-linux", and "a:b:1"
    // gives "a:b:".
    for (std::size_t i = 3; i < parts.size(); ++i) {
        if (i > 3) key += ':';
        key += parts[i];
    }
    return key;
}

namespace {

// Whether a library takes part in the removal of duplicates. One that the
// rules exclude on this system must not shadow the one that applies here: a
// loader profile over 1.14 to 1.18 would otherwise keep the macOS-only LWJGL
// 3.2.1 entries of the parent and lose the Linux 3.2.2 ones.
bool takes_part_in_dedup(const Library& lib) { return rules_allow(lib.rules, false); }

// The same coordinate listed once with and once without a `natives` map
// describes two different files (the class jar and the natives jar), as in
// Mojang's files for 1.14 to 1.18; neither may remove the other.
std::pair<std::string, bool> merge_key(const Library& lib) {
    return {library_key(lib.name), lib.natives.has_value()};
}

}  // namespace

VersionJson merge_version_json(VersionJson parent, VersionJson child) {
    VersionJson out;
    // The id always comes from the child; mainClass and type come from the child unless empty.
    out.id = std::move(child.id);
    out.mainClass = child.mainClass.empty() ? std::move(parent.mainClass) : std::move(child.mainClass);
    out.type = child.type.empty() ? std::move(parent.type) : std::move(child.type);
    // The merged record names no parent.
    out.inheritsFrom.reset();
    out.minecraftArguments = child.minecraftArguments ? std::move(child.minecraftArguments)
                                                      : std::move(parent.minecraftArguments);
    out.assets = child.assets ? std::move(child.assets) : std::move(parent.assets);
    // assets and assetIndex are chosen separately, so one can come from the child and the other
    // from the parent.
    out.assetIndex = child.assetIndex ? std::move(child.assetIndex) : std::move(parent.assetIndex);
    // The client jar is taken field by field: a loader profile that carries an
    // empty "downloads" object must not drop its parent's client jar, or the
    // version could never be installed.
    if (child.downloads) {
        // Example: a child with "downloads": {} keeps that object but gets the parent's client; a
        // child with its own client keeps it.
        out.downloads = std::move(child.downloads);
        if (!out.downloads->client && parent.downloads) out.downloads->client = std::move(parent.downloads->client);
    } else {
        out.downloads = std::move(parent.downloads);
    }
    out.javaVersion = child.javaVersion ? std::move(child.javaVersion) : std::move(parent.javaVersion);
    // When both have arguments, the parent's come first and the child's are appended, for game and
    // jvm alike; otherwise whichever exists is taken whole.
    if (parent.arguments && child.arguments) {
        Arguments args = std::move(*parent.arguments);
        for (auto& a : child.arguments->game) args.game.push_back(std::move(a));
        for (auto& a : child.arguments->jvm) args.jvm.push_back(std::move(a));
        out.arguments = std::move(args);
    } else {
        out.arguments = child.arguments ? std::move(child.arguments) : std::move(parent.arguments);
    }

    // The child's libraries come first, so on a duplicate key the child's entry is kept and the
    // parent's dropped.
    std::vector<Library> joined = std::move(child.libraries);
    joined.reserve(joined.size() + parent.libraries.size());
    for (auto& lib : parent.libraries) joined.push_back(std::move(lib));
    // Holds the (library_key, has natives) pairs of the libraries kept so far.
    std::set<std::pair<std::string, bool>> seen;
    for (auto& lib : joined) {
        // Libraries excluded here are kept unconditionally and never enter seen, so they cannot
        // shadow an applicable entry.
        if (!takes_part_in_dedup(lib)) {
            out.libraries.push_back(std::move(lib));
            continue;
        }
        // Example: child "net.x:y:2" and parent "net.x:y:1", both without rules, give the key
        // ("net.x:y:", false); only the child's version 2 remains.
        if (seen.insert(merge_key(lib)).second) out.libraries.push_back(std::move(lib));
    }
    return out;
}

// ---- manifest and version list ----------------------------------------------

Status read_json(const JsonValue& v, Latest& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Latest"));
    QM_TRY_STATUS(r.required("release", out.release));
    QM_TRY_STATUS(r.required("snapshot", out.snapshot));
    return {};
}

Status read_json(const JsonValue& v, ManifestEntry& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct ManifestEntry"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.required("type", out.type));
    QM_TRY_STATUS(r.required("url", out.url));
    QM_TRY_STATUS(r.required("sha1", out.sha1));
    return {};
}

Status read_json(const JsonValue& v, Manifest& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Manifest"));
    QM_TRY_STATUS(r.required("latest", out.latest));
    QM_TRY_STATUS(r.required("versions", out.versions));
    return {};
}

Result<Manifest> parse_manifest(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    Manifest out;
    QM_TRY_STATUS(read_json(v, out));
    return out;
}

std::optional<std::string> classify_version(const ManifestEntry& entry) {
    // Exact ids that put a snapshot-type entry in the aprilfools category.
    static constexpr std::array<std::string_view, 9> kAprilFools = {
        "2.0",         "15w14a",        "1.RV-Pre1",      "23w13a_or_b",         "24w14potato",
        "20w14infinite", "25w14craftmine", "3D Shareware v1.34", "22w13oneblockatatime"};
    if (entry.type == "release") return "release";
    // Any type other than release or snapshot yields nullopt, so list_versions never shows such
    // entries.
    if (entry.type != "snapshot") return std::nullopt;
    // The exact-id check runs before the substring check, so a listed id containing "combat" or
    // "experimental" still counts as aprilfools.
    for (auto id : kAprilFools)
        if (entry.id == id) return "aprilfools";
    // A case-sensitive substring match anywhere in the id:
    // "1.19_deep_dark_experimental_snapshot-1" counts as experimental.
    if (entry.id.find("experimental") != std::string::npos || entry.id.find("combat") != std::string::npos)
        return "experimental";
    return "snapshot";
}

nlohmann::ordered_json list_versions(const Manifest& manifest, const VersionListFilter& filter) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : manifest.versions) {
        auto category = classify_version(entry);
        if (!category) continue;
        // Releases are always shown; each other category only when its filter flag is set.
        bool shown = *category == "release" || (*category == "snapshot" && filter.show_snapshots) ||
                     (*category == "experimental" && filter.show_experimental) ||
                     (*category == "aprilfools" && filter.show_april_fools);
        if (!shown) continue;
        // ordered_json keeps "id" before "category" in each item, and items keep the manifest's
        // order.
        nlohmann::ordered_json item;
        item["id"] = entry.id;
        item["category"] = *category;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace quillomere
