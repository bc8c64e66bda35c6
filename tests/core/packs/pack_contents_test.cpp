/*
 * Tests the listing of a pack's contents. Two small functions map a file path inside a pack to a
 * title and a kind, and a sort orders the resulting entries. modpack_contents lists a Modrinth or
 * CurseForge pack: it picks a release from the version list, downloads that archive, reads its
 * index or manifest and looks up the catalogue for known projects. Every catalogue reply and
 * archive comes from a loopback mock, so each request and answer is fixed by the test.
 */
#include "packs/pack_contents.hpp"

#include <future>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"
#include "progress_recorder.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using J = nlohmann::ordered_json;

TEST(PackContents, TitlesKindsAndOrder) {
    // Each row is a path, its expected title and its expected kind. The rows show that a
    // lower-case ".jar" or ".zip" is cut from the title whatever the folder, while ".JAR" and
    // ".toml" stay. The kind comes only from a known first folder matched with case, so "Mods/"
    // and a file at the top give "other".
    const std::tuple<std::string, std::string, std::string> paths[] = {
        {"mods/sodium.jar", "sodium", "mod"},
        {"mods/Big.JAR", "Big.JAR", "mod"},
        {"resourcepacks/Faithful.zip", "Faithful", "resourcepack"},
        {"shaderpacks/bsl.zip", "bsl", "shader"},
        {"config/x.toml", "x.toml", "other"},
        {"top.jar", "top", "other"},
        {"Mods/a.jar", "a", "other"},
    };
    for (const auto& [path, title, kind] : paths) {
        EXPECT_EQ(title_from_path(path), title) << path;
        EXPECT_EQ(kind_from_path(path), kind) << path;
    }
    // Only title and kind matter to the sort; file is empty and icon and project id are absent.
    auto e = [](std::string title, std::string kind) { return PackEntry{title, std::nullopt, kind, "", std::nullopt}; };
    std::vector<PackEntry> entries{e("b", "shader"), e("Zeta", "mod"), e("beta", "other"), e("alpha", "mod"),
                                   e("Ä", "resourcepack"), e("B", "mod"), e("b", "mod"), e("a", "resourcepack")};
    sort_pack_entries(entries);
    std::vector<std::string> order;
    for (const auto& x : entries) order.push_back(x.kind + ":" + x.title);
    // Entries group by kind in the order mod, other, resourcepack, shader. Within a kind, titles
    // compare without regard to case: "alpha" comes before both "B" and "b", which come before
    // "Zeta", and "Ä" follows "a".
    EXPECT_EQ(order, (std::vector<std::string>{"mod:alpha", "mod:B", "mod:b", "mod:Zeta", "other:beta",
                                               "resourcepack:a", "resourcepack:Ä", "shader:b"}));
}

// Everything a listing needs. env() hands settings through a lambda that reads the field at call
// time, so a test can change settings after building the env.
struct ContentsWorld {
    test::MockHttps mock;
    HttpClient client = mock.client();
    test::TempDir root;
    test::ProgressRecorder events;
    Settings settings = default_settings();
    PackEnv env() { return PackEnv{root.path(), client, events, {}, [this] { return settings; }}; }
};

TEST(PackContents, ListsTheReleaseOfAModrinthPack) {
    ContentsWorld w;
    // The one SHA-1 the version_files look-up below answers for, 40 hex digits like a real digest.
    const std::string known = std::string(40, 'a');
    // Four files: one the catalogue knows by hash, one the client does not support (it must not be
    // listed), a resource pack without hashes and a config file whose hash the catalogue does not
    // know.
    J index{{"name", "P"},
            {"dependencies", {{"minecraft", "1.20.1"}}},
            {"files", J::array({J{{"path", "mods/Known.jar"}, {"hashes", {{"sha1", known}}}, {"downloads", J::array()}},
                                J{{"path", "mods/server.jar"}, {"hashes", J::object()}, {"downloads", J::array()},
                                  {"env", {{"client", "unsupported"}}}},
                                J{{"path", "resourcepacks/Look.zip"}, {"hashes", J::object()}, {"downloads", J::array()}},
                                J{{"path", "config/c.toml"}, {"hashes", {{"sha1", std::string(40, 'b')}}},
                                  {"downloads", J::array()}}})}};
    test::ZipBuilder zip;
    zip.add("modrinth.index.json", index.dump());
    const std::string archive = zip.bytes();
    J file = fx::modrinth_file("pack.mrpack");
    // Size and SHA-1 of the version's file are set from the archive's bytes so the download
    // matches the record.
    file["size"] = archive.size();
    file["hashes"]["sha1"] = sha1_hex(archive);
    // A beta is listed first, yet the expected list comes from the release's archive, so the
    // listing passes over the beta.
    J beta = fx::with(fx::modrinth_version("beta1"), "version_type", "beta");
    J release = fx::with(fx::modrinth_version("rel1"), "files", fx::array({file}));
    w.mock.serve(fx::kModrinth + "/project/P/version", fx::json_reply(fx::array({beta, release})));
    w.mock.serve(file["url"].get<std::string>(), {.body = archive});
    // The hash look-up ties the known jar to project KNOWN; the /projects answer then supplies its
    // title and icon.
    w.mock.serve(fx::kModrinth + "/version_files",
                 fx::json_reply(J{{known, fx::with(fx::modrinth_version("k"), "project_id", "KNOWN")}}));
    w.mock.serve(fx::kModrinth + "/projects", fx::json_reply(fx::array({fx::modrinth_project("KNOWN")})));
    // Two listings of the same version at once: neither deletes the list
    // archive underneath the other.
    auto gate = std::make_shared<test::Gate>();
    // Serving the archive again behind a gate holds every download of it until the gate opens.
    w.mock.serve(file["url"].get<std::string>(), {.body = archive, .gate = gate});
    auto other = std::async(std::launch::async, [&] { return modpack_contents(w.env(), "modrinth", "P"); });
    // The second listing starts only once the first is inside its download, so both work on the
    // same version at the same time.
    ASSERT_TRUE(w.mock.wait_for_requests(file["url"].get<std::string>(), 1));
    auto second = std::async(std::launch::async, [&] { return modpack_contents(w.env(), "modrinth", "P"); });
    gate->open();
    auto listed = second.get();
    ASSERT_TRUE(listed) << listed.error().text();
    auto first = other.get();
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, *listed);
    // The client-unsupported jar is left out, entries are sorted by kind, and only the jar found
    // by hash gets a catalogue title, icon and project id; the others keep their path-derived
    // titles.
    EXPECT_EQ(serialize_pack_entries(*listed),
              R"([{"title":"Title KNOWN","icon":"https://cdn.modrinth.com/data/KNOWN/icon.png","kind":"mod","file":"mods/Known.jar","project_id":"KNOWN"},)"
              R"({"title":"c.toml","icon":null,"kind":"other","file":"config/c.toml","project_id":null},)"
              R"({"title":"Look","icon":null,"kind":"resourcepack","file":"resourcepacks/Look.zip","project_id":null}])");
    // Once both listings end, nothing they downloaded stays in the cache.
    EXPECT_TRUE(fs::is_empty(w.root / "cache"));
}

TEST(PackContents, ListsTheRequiredProjectsOfACurseForgePack) {
    ContentsWorld w;
    // Project 3 appears twice and project 9 is marked as not required.
    J manifest{{"minecraft", {{"version", "1.20.1"}}},
               {"name", "P"},
               {"files", J::array({J{{"projectID", 3}, {"fileID", 1}}, J{{"projectID", 1}, {"fileID", 2}},
                                   J{{"projectID", 3}, {"fileID", 3}}, J{{"projectID", 9}, {"fileID", 4}, {"required", false}}})}};
    test::ZipBuilder zip;
    zip.add("manifest.json", manifest.dump());
    const std::string archive = zip.bytes();
    // File 30 is newest but a beta (releaseType 2); file 20 is the release, and only its length
    // and hash match the archive, so that is the file the listing must fetch.
    J newest_beta = fx::with(fx::cf_file(30), "releaseType", 2);
    J release = fx::cf_file(20);
    release["fileLength"] = archive.size();
    release["hashes"] = fx::array({J{{"value", sha1_hex(archive)}, {"algo", 1}}});
    w.mock.serve(fx::kCfProxy + "/mods/42/files", fx::json_reply(fx::cf_data({fx::cf_file(10), newest_beta, release})));
    w.mock.serve(release["downloadUrl"].get<std::string>(), {.body = archive});
    std::vector<std::string> asked;
    // Records each request body. Mod 3 comes back with classId 6552 and mod 1 with no classId at
    // all.
    auto mods = w.mock.route(fx::kCfProxy + "/mods", [&](const test::RecordedRequest& r) {
        asked.push_back(r.body);
        return fx::json_reply(fx::cf_data({fx::with(fx::cf_mod(3), "classId", 6552), fx::without(fx::cf_mod(1), "classId")}));
    });
    auto listed = modpack_contents(w.env(), "curseforge", "+42");
    ASSERT_TRUE(listed) << listed.error().text();
    // One request asks for each required project once, ids ascending; the duplicate 3 is merged
    // and the optional 9 is not asked.
    EXPECT_EQ(asked, std::vector<std::string>{R"({"filterPcOnly":true,"modIds":[1,3]})"});
    ASSERT_EQ(listed->size(), 2u);
    // Mod 1, lacking a classId, is listed as a mod with an empty file and project id "1"; mod 3
    // with classId 6552 becomes a shader.
    EXPECT_EQ((*listed)[0], (PackEntry{"Pack 1", fx::cf_logo()["thumbnailUrl"], "mod", "", "1"}));
    EXPECT_EQ((*listed)[1].kind, "shader");
    // The archive downloaded for the listing does not stay in the cache.
    EXPECT_FALSE(fs::exists(w.root / "cache/list-cf-20.zip"));
    EXPECT_EQ(modpack_contents(w.env(), "other", "42").error().text(), "unknown source");
    // A leading "+" is accepted for the project id ("+42" above) but a "-" is refused with the
    // integer parser's text.
    EXPECT_EQ(modpack_contents(w.env(), "curseforge", "-1").error().text(), "invalid digit found in string");
}

}  // namespace
}  // namespace quillomere
