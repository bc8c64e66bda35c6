/*
 * Builds complete JSON records for the Modrinth and CurseForge replies that tests serve from
 * MockHttps. Small builders nest into larger ones: a version holds a dependency and a file, a file
 * holds the hashes, and a CurseForge mod holds links and a logo. The page builders start from the
 * plain record and add the keys of the details page. Every record is an ordered_json, so its keys
 * dump in the order they are written.
 */
#include "catalogue_fixtures.hpp"

namespace quillomere::test::fx {

// Moves each item into a JSON array; an empty vector gives [] rather than null, since the result
// starts as an array.
J array(std::vector<J> items) {
    J out = J::array();
    for (J& item : items) out.push_back(std::move(item));
    return out;
}

// Always status 200, with the compact dump of body.
Reply json_reply(const J& body) {
    return Reply{.status = 200, .body = body.dump(), .content_type = "application/json"};
}

// The id feeds the slug, title, description and icon address, so hits built from different ids
// stay distinct; every other field is fixed.
J modrinth_hit(const std::string& project_id) {
    return J{{"project_id", project_id},
             {"project_type", "modpack"},
             {"slug", "slug-" + project_id},
             {"title", "Title " + project_id},
             {"description", "About " + project_id},
             {"categories", {"adventure", "fabric"}},
             {"downloads", 1234},
             {"follows", 5},
             {"icon_url", "https://cdn.modrinth.com/data/" + project_id + "/icon.png"},
             {"author", "someone"},
             {"versions", {"1.20.1"}},
             {"date_modified", "2024-01-02T03:04:05Z"}};
}

J modrinth_search(std::vector<J> hits) {
    // Taken before hits is moved from. Offset and limit stay 0 and 20 whatever the count, so a
    // search of two hits reports total_hits 2.
    const std::size_t total = hits.size();
    return J{{"hits", array(std::move(hits))}, {"offset", 0}, {"limit", 20}, {"total_hits", total}};
}

// Both digests are fixed, so every file built here carries the same pair whatever its name.
J modrinth_hashes() {
    return J{{"sha1", "c84dd4b3580c02b79958a0590afd5783d80ef504"},
             {"sha512", "93ecf5fe02914fb53d94aa3d28c1fb562e23985f8e4d48b9038422798618761fe208a31ca9b723667a4e05de0d91a3f86bcd8d018f6a686c39550e21b198d96f"}};
}

// The address always sits under one fixed project and version path; only its last segment follows
// filename.
J modrinth_file(const std::string& filename) {
    return J{{"hashes", modrinth_hashes()},
             {"url", "https://cdn.modrinth.com/data/AABBCCDD/versions/1/" + filename},
             {"filename", filename},
             {"primary", true},
             {"size", 1097270},
             {"file_type", nullptr}};
}

J modrinth_dependency(const std::string& project_id) {
    return J{{"version_id", nullptr}, {"project_id", project_id}, {"file_name", nullptr}, {"dependency_type", "required"}};
}

// For id "v1" this gives name "Version v1" and number "1.0.v1", one required dependency, and one
// primary file "pack-v1.mrpack".
J modrinth_version(const std::string& id) {
    return J{{"name", "Version " + id},
             {"version_number", "1.0." + id},
             {"changelog", "Fixes"},
             {"dependencies", array({modrinth_dependency("P7dR8mSH")})},
             {"game_versions", {"1.20.1"}},
             {"version_type", "release"},
             {"loaders", {"fabric"}},
             {"featured", false},
             {"status", "listed"},
             {"id", id},
             {"project_id", "AABBCCDD"},
             {"author_id", "EEFFGGHH"},
             {"date_published", "2024-01-02T03:04:05.000Z"},
             {"downloads", 10},
             {"files", array({modrinth_file("pack-" + id + ".mrpack")})}};
}

J modrinth_project(const std::string& id) {
    return J{{"id", id},
             {"slug", "slug-" + id},
             {"project_type", "mod"},
             {"title", "Title " + id},
             {"description", "About " + id},
             {"icon_url", "https://cdn.modrinth.com/data/" + id + "/icon.png"}};
}

// Starts from modrinth_project and overwrites project_type with "modpack". The game versions are
// out of order and list 1.20.1 twice. The gallery description, wiki address and licence address
// are null, so one record carries unsorted, repeated and null values at once.
J modrinth_project_page(const std::string& id) {
    J p = modrinth_project(id);
    p["project_type"] = "modpack";
    p["body"] = "# Long text";
    p["downloads"] = 4500;
    p["followers"] = 12;
    p["categories"] = {"adventure", "magic"};
    p["game_versions"] = {"1.19.4", "1.20.1", "1.20", "1.8.9", "1.20.1"};
    p["loaders"] = {"fabric", "quilt"};
    p["gallery"] = array({J{{"url", "https://cdn.modrinth.com/data/" + id + "/images/a.png"},
                            {"featured", true},
                            {"title", "Castle"},
                            {"description", nullptr},
                            {"created", "2024-01-02T03:04:05Z"},
                            {"ordering", 0}}});
    p["issues_url"] = "https://github.com/someone/pack/issues";
    p["source_url"] = "https://github.com/someone/pack";
    p["wiki_url"] = nullptr;
    p["discord_url"] = "https://discord.gg/abc";
    p["donation_urls"] = array({J{{"id", "patreon"}, {"platform", "Patreon"}, {"url", "https://patreon.com/someone"}}});
    p["license"] = J{{"id", "MIT"}, {"name", "MIT License"}, {"url", nullptr}};
    p["updated"] = "2024-02-03T04:05:06Z";
    return p;
}

J cf_logo() {
    return J{{"id", 1}, {"modId", 1}, {"title", "logo.png"}, {"thumbnailUrl", "https://media.forgecdn.net/avatars/thumbnails/1/256/256/256/1.png"},
             {"url", "https://media.forgecdn.net/avatars/1/1.png"}};
}

// Puts the two empty forms side by side: an empty wiki string and a null source address.
J cf_links() {
    return J{{"websiteUrl", "https://www.curseforge.com/minecraft/modpacks/pack"},
             {"wikiUrl", ""},
             {"issuesUrl", "https://github.com/someone/pack/issues"},
             {"sourceUrl", nullptr}};
}

// downloadCount is a floating value, so it dumps with a fractional part (15000000.0) while the
// other numbers dump as integers.
J cf_mod(std::uint32_t id) {
    return J{{"id", id},
             {"gameId", 432},
             {"name", "Pack " + std::to_string(id)},
             {"slug", "pack-" + std::to_string(id)},
             {"links", cf_links()},
             {"summary", "About pack " + std::to_string(id)},
             {"downloadCount", 15000000.0},
             {"classId", 4471},
             {"logo", cf_logo()},
             {"dateModified", "2024-02-03T04:05:06.000Z"}};
}

J cf_file_hash() { return J{{"value", "c84dd4b3580c02b79958a0590afd5783d80ef504"}, {"algo", 1}}; }

J cf_dependency(std::uint32_t mod_id) { return J{{"modId", mod_id}, {"relationType", 3}}; }

// The file id appears only in id and fileName (pack-7.zip for 7); the mod id, hash, download
// address and single dependency are the same for every file.
J cf_file(std::uint32_t id) {
    return J{{"id", id},
             {"gameId", 432},
             {"modId", 238222},
             {"displayName", "Pack 1.0"},
             {"fileName", "pack-" + std::to_string(id) + ".zip"},
             {"releaseType", 1},
             {"hashes", array({cf_file_hash()})},
             {"fileDate", "2024-01-02T03:04:05.000Z"},
             {"fileLength", 1048576},
             {"downloadUrl", "https://edge.forgecdn.net/files/1/1/pack.zip"},
             {"gameVersions", {"1.20.1", "Forge"}},
             {"dependencies", array({cf_dependency(306612)})}};
}

J cf_data(std::vector<J> items) { return J{{"data", array(std::move(items))}}; }

// Adds two categories, three latest-file entries (one of them under the game version "Forge") and
// one screenshot to the plain mod.
J cf_mod_page(std::uint32_t id) {
    J m = cf_mod(id);
    m["categories"] = array({J{{"id", 1}, {"name", "Adventure"}}, J{{"id", 2}, {"name", "Magic"}}});
    m["latestFilesIndexes"] = array({J{{"gameVersion", "1.20.1"}, {"fileId", 1}, {"modLoader", 4}},
                                     J{{"gameVersion", "1.20.1"}, {"fileId", 2}, {"modLoader", 1}},
                                     J{{"gameVersion", "Forge"}, {"fileId", 3}, {"modLoader", 4}}});
    m["screenshots"] = array({J{{"id", 9}, {"title", "Base"}, {"url", "https://media.forgecdn.net/attachments/1/2/base.png"}}});
    return m;
}

}  // namespace quillomere::test::fx
