/*
 * Tests for searching Modrinth and installing resource packs, shader packs and data packs into
 * instance "i", run against a mock HTTPS server that answers and records every request. The
 * Catalogue fixture creates the instance with worlds "W" and "V", registers canned version lists,
 * project records and file bodies on the mock, and wraps install_content. The tests check the
 * request paths sent, the files placed under the game folder and the entries in "mods.json". They
 * also check that refused input, concurrent edits, removal of the instance, failed commits and
 * killed processes leave folders, metadata and the cache consistent. Gates on mock replies hold an
 * install mid-download so other commands can run in between.
 */
#include "content/content_install.hpp"

#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "content/content.hpp"
#include "content/metadata.hpp"
#include "content/staging.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;

// Body of every mocked pack file; pack_version derives the advertised size and sha1 from it, so a
// download of this body passes the install's checks.
const std::string kPackBytes = "pack file bytes";

// A pack version whose one file is served by the mock.
fx::J pack_version(const std::string& id, const std::string& filename, const std::string& type = "release") {
    // The fixture file's size and hash are overwritten to match kPackBytes; the refusal test then
    // alters single fields of this file to trigger each error.
    fx::J file = fx::modrinth_file(filename);
    file["size"] = kPackBytes.size();
    file["hashes"]["sha1"] = sha1_hex(kPackBytes);
    fx::J v = fx::modrinth_version(id);
    v["version_type"] = type;
    v["files"] = fx::array({file});
    return v;
}

std::string file_url(const std::string& filename) {
    // serve_file registers bodies at this URL; a file whose url points at another host is refused,
    // as the "foreign" case shows.
    return "https://cdn.modrinth.com/data/AABBCCDD/versions/1/" + filename;
}

// The world a pack of `kind` goes into: "W" for a data pack.
std::optional<std::string> world_for(std::string_view kind) {
    // Only data packs need a world; content_dir ignores the world for the other kinds, as the
    // ContentDir table checks.
    return kind == "datapack" ? std::optional<std::string>("W") : std::nullopt;
}

// One mock, one temp root and one instance per test, so no state leaks between cases or loop
// iterations.
struct Catalogue {
    test::MockHttps mock;
    // Declared after mock so the mock exists when the client is taken from it; every request the
    // code under test makes goes through this mock.
    HttpClient client = mock.client();
    test::TempDir root;
    fs::path game;
    // The game version ends up in the search facets and the version-list query; the test builds
    // one with "1.20 1" to reach the "invalid id" error.
    explicit Catalogue(const std::string& mc = "1.20.1") {
        EXPECT_TRUE(new_instance(root.path(), "I", mc, Loader::fabric, std::nullopt, std::nullopt));
        game = instance_game_dir(root.path(), "i");
        // Each world needs "level.dat", since a world folder without it is reported as "world not
        // found".
        test::write_text(game / "saves/W/level.dat", "");
        test::write_text(game / "saves/V/level.dat", "");
    }
    void offer(const std::string& project, std::vector<fx::J> versions) {
        // The version list and the project record are both registered; install reads the project
        // for the title and icon, and a test can override that reply with a 500.
        mock.serve(fx::kModrinth + "/project/" + project + "/version", fx::json_reply(fx::array(std::move(versions))));
        mock.serve(fx::kModrinth + "/project/" + project, fx::json_reply(fx::modrinth_project(project)));
    }
    void serve_file(const std::string& filename, test::Reply reply = {.body = kPackBytes}) {
        mock.serve(file_url(filename), std::move(reply));
    }
    // The project "P" with its one release file "p.zip": the folder it
    // goes into as a pack of `kind`.
    fs::path offer_p(std::string_view kind) {
        offer("P", {pack_version("r", "p.zip")});
        serve_file("p.zip");
        // value() throws if the folder cannot be resolved, so a broken fixture fails the test at
        // once.
        return content_dir(root.path(), "i", kind, world_for(kind)).value();
    }
    Result<std::string> install(std::string_view kind, std::string_view project,
                                const std::optional<std::string>& world = std::nullopt) {
        return install_content(client, root.path(), "i", kind, project, world);
    }
};

TEST(SearchContent, AsksModrinthForTheKindAndGameVersion) {
    Catalogue c;
    c.mock.serve(fx::kModrinth + "/search", fx::json_reply(fx::modrinth_search({fx::modrinth_hit("AA")})));
    // Tab and newline are dropped and the query is cut to 100 characters: "a" and "b" plus 98 of
    // the 150 'q's, as the first expected path shows.
    const std::string query = "a\tb\n" + std::string(150, 'q');
    auto hits = search_content(c.client, c.root.path(), "i", "shader", query, 40);
    ASSERT_TRUE(hits) << hits.error().text();
    EXPECT_EQ(serialize_search_hits(*hits),
              R"([{"source":"modrinth","id":"AA","title":"Title AA","description":"About AA",)"
              R"("icon":"https://cdn.modrinth.com/data/AA/icon.png","downloads":1234,"author":"someone"}])");
    // A zero offset and an empty query are accepted; limit stays 20 and offset is passed through
    // unchanged (40 in the first request).
    ASSERT_TRUE(search_content(c.client, c.root.path(), "i", "mod", "", 0));
    auto requests = c.mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v2/search?query=ab" + std::string(98, 'q') +
                                    "&facets=%5B%5B%22project_type%3Ashader%22%5D%2C%5B%22versions%3A1.20.1%22%5D%5D"
                                    "&limit=20&offset=40");
    EXPECT_EQ(requests[1].path, "/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1"
                                "%22%5D%5D&limit=20&offset=0");

    // "modpack" is searchable on Modrinth but refused here; together with the bad instance id and
    // the bad game version it makes no request, which the count of 2 below confirms.
    EXPECT_EQ(search_content(c.client, c.root.path(), "i", "modpack", "", 0).error().text(), "unknown content type");
    EXPECT_EQ(search_content(c.client, c.root.path(), "x", "mod", "", 0).error().text(),
              "instance not found: No such file or directory (os error 2)");
    Catalogue spaced("1.20 1");
    EXPECT_EQ(search_content(spaced.client, spaced.root.path(), "i", "mod", "", 0).error().text(), "invalid id");
    EXPECT_EQ(spaced.install("shader", "P").error().text(), "invalid id");
    EXPECT_EQ(c.mock.requests().size(), 2u);
}

TEST(InstallContent, DownloadsTheReleaseFileAndRecordsItOnce) {
    Catalogue c;
    // The beta is listed first, but the release file is the one installed.
    c.offer("P", {pack_version("b1", "beta.zip", "beta"), pack_version("r1", "Looks.zip")});
    c.serve_file("Looks.zip");
    auto reply = c.install("resourcepack", "P");
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(*reply, R"({"installed":["Title P"],"manual":[]})");
    EXPECT_EQ(test::read_text(c.game / "resourcepacks/Looks.zip"), kPackBytes);
    // The entry is keyed by file name and marked manual.
    EXPECT_EQ(test::read_text(mods_json_path(c.root.path(), "i")),
              R"({"Looks.zip":{"project_id":"P","title":"Title P","icon":"https://cdn.modrinth.com/data/P/icon.png",)"
              R"("manual":true}})");
    // Versions are fetched with the instance's game version as filter, URL-encoded.
    EXPECT_EQ(c.mock.requests()[0].path, "/v2/project/P/version?game_versions=%5B%221.20.1%22%5D");

    // Recorded already: nothing is asked, even with the file gone.
    fs::remove(c.game / "resourcepacks/Looks.zip");
    const std::size_t asked = c.mock.requests().size();
    // An entry already in "mods.json" short-circuits the install: the reply lists nothing and the
    // mock sees no new request, even though the file itself is gone.
    EXPECT_EQ(c.install("resourcepack", "P").value(), R"({"installed":[],"manual":[]})");
    EXPECT_EQ(c.mock.requests().size(), asked);
    // Mods cannot go through this path, though search accepts the kind.
    EXPECT_EQ(c.install("mod", "P").error().text(), "unknown content type");
}

TEST(InstallContent, DataPacksGoIntoEachWorldAsked) {
    Catalogue c;
    c.offer("D", {pack_version("d1", "dp.zip")});
    c.serve_file("dp.zip");
    // The second install into "V" still places the file, so for data packs an existing entry does
    // not stop placement into another world.
    ASSERT_TRUE(c.install("datapack", "D", "W"));
    ASSERT_TRUE(c.install("datapack", "D", "V"));
    EXPECT_TRUE(fs::exists(c.game / "saves/W/datapacks/dp.zip"));
    EXPECT_TRUE(fs::exists(c.game / "saves/V/datapacks/dp.zip"));
    // Without a world or with a world lacking "level.dat", the error comes from folder resolution.
    EXPECT_EQ(c.install("datapack", "D").error().text(), "a data pack needs a world");
    EXPECT_EQ(c.install("datapack", "D", "Nope").error().text(), "world not found");
}

TEST(InstallContent, RefusesFilesAndVersionsItCannotUse) {
    struct Case {
        std::vector<fx::J> versions;
        std::string error;
    };
    fx::J jar = pack_version("j", "mod.jar");
    fx::J disabled = pack_version("d", "x.zip.disabled");
    fx::J foreign = pack_version("f", "x.zip");
    foreign["files"][0]["url"] = "https://example.com/x.zip";
    fx::J huge = pack_version("h", "x.zip");
    // 2^30 + 1 = 1073741825 bytes, one byte over 1 GiB.
    huge["files"][0]["size"] = (1ull << 30) + 1;
    fx::J unsafe = pack_version("u", "x.zip");
    unsafe["files"][0]["filename"] = "../x.zip";
    fx::J empty = pack_version("e", "x.zip");
    empty["files"] = fx::J::array();
    // Every refusal is decided from the version list alone.
    const Case cases[] = {
        {{jar}, "unexpected pack file"},   {{disabled}, "unexpected pack file"}, {{foreign}, "unexpected pack file"},
        {{huge}, "unexpected pack file"},  {{unsafe}, "unexpected pack file"},   {{empty}, "version has no file"},
        {{}, "no version for Minecraft 1.20.1"},
    };
    for (const Case& k : cases) {
        Catalogue c;
        c.offer("P", k.versions);
        EXPECT_EQ(c.install("shader", "P").error().text(), k.error);
        // No entry file is created for a refused install.
        EXPECT_FALSE(fs::exists(mods_json_path(c.root.path(), "i")));
        // Only the version list was requested: no project record and no file download.
        EXPECT_EQ(c.mock.requests().size(), 1u);
    }
    Catalogue c;
    // ".." as project id is refused before any request.
    EXPECT_EQ(c.install("shader", "..").error().text(), "invalid id");
}

TEST(InstallContent, WithoutTheProjectTheFileNameIsTheTitle) {
    Catalogue c;
    c.offer("P", {pack_version("r", "pack.zip")});
    // The project record fails, so the title falls back to the file name and the icon stays null.
    c.mock.serve(fx::kModrinth + "/project/P", {.status = 500});
    // The primary file wins over the first one.
    fx::J two = pack_version("r", "first.zip");
    // The copy keeps the fixture's primary flag while the original first file is marked not
    // primary; the copy is renamed and pointed at "pack.zip".
    fx::J primary = two["files"][0];
    two["files"][0]["primary"] = false;
    primary["filename"] = "pack.zip";
    primary["url"] = file_url("pack.zip");
    two["files"].push_back(primary);
    // Re-registered so the version list with two files is the one the install reads.
    c.mock.serve(fx::kModrinth + "/project/P/version", fx::json_reply(fx::array({two})));
    c.serve_file("pack.zip");
    EXPECT_EQ(c.install("shader", "P").value(), R"({"installed":["pack.zip"],"manual":[]})");
    // The entry keeps the project id and manual flag even without a project record.
    EXPECT_EQ(load_mod_entries(c.root.path(), "i").at("pack.zip"), (Entry{"P", "pack.zip", std::nullopt, true}));
}

// An install writes its entry into a fresh load taken under the metadata
// lock, so changes made by other commands while it downloads stay.
TEST(InstallContent, ConcurrentChangesOnOneInstanceAreAllKept) {
    Catalogue c;
    c.offer("P", {pack_version("r", "new.zip")});
    auto gate = std::make_shared<test::Gate>();
    // The gate holds the file body until opened, keeping the install inside its download.
    c.serve_file("new.zip", {.body = kPackBytes, .gate = gate});
    test::write_text(c.game / "shaderpacks/old.zip", "o");
    test::write_text(c.game / "resourcepacks/keep.zip", "k");
    ASSERT_TRUE(save_mod_entries(c.root.path(), "i", {{"old.zip", {"O", "Old", std::nullopt, true}},
                                                     {"keep.zip", {"K", "Keep", std::nullopt, true}}}));

    auto install = std::async(std::launch::async, [&] { return c.install("resourcepack", "P"); });
    // Wait until the download is in flight so the three commands below run while the install is
    // blocked.
    ASSERT_TRUE(c.mock.wait_for_requests(file_url("new.zip"), 1));
    ASSERT_TRUE(toggle_content(c.root.path(), "i", "resourcepack", "keep.zip", std::nullopt, false));
    ASSERT_TRUE(remove_content(c.root.path(), "i", "shader", "old.zip", std::nullopt));
    // The group is set on "keep.zip", the name the file had before it was disabled.
    ASSERT_TRUE(set_content_group(c.root.path(), "i", {"keep.zip"}, "G"));
    gate->open();
    ASSERT_TRUE(install.get());

    const ModEntries entries = load_mod_entries(c.root.path(), "i");
    EXPECT_TRUE(entries.contains("new.zip"));
    EXPECT_TRUE(entries.contains("keep.zip"));
    EXPECT_FALSE(entries.contains("old.zip"));
    EXPECT_EQ(load_groups(c.root.path(), "i").at("keep.zip"), "G");
    // The toggle's rename also survives the install's later write.
    EXPECT_TRUE(fs::exists(c.game / "resourcepacks/keep.zip.disabled"));
}

// The instance is removed while a content install into it waits for the
// version list or for the file's body, in this process or another. The
// removal goes through, the install fails with the record's "instance not
// found", and nothing of the instance comes back (no file, no "mods.json",
// no lock file); nothing stays in the cache either.
TEST(InstallContent, AnInstanceRemovedDuringTheInstallStaysRemoved) {
    struct Case {
        std::string kind;
        // An other-process install is only held on the version list; the filter below skips the
        // other-process, file-held combination.
        bool hold_file;  // else the version list
        bool other_process;
    };
    std::vector<Case> cases;
    for (const char* kind : {"resourcepack", "shader", "datapack"})
        for (const bool other_process : {false, true})
            for (const bool hold_file : {false, true})
                if (!(other_process && hold_file)) cases.push_back({kind, hold_file, other_process});
    for (const Case& c : cases) {
        Catalogue cat;
        auto gate = std::make_shared<test::Gate>();
        test::Reply versions = fx::json_reply(fx::array({pack_version("r", "p.zip")}));
        const std::string versions_url = fx::kModrinth + "/project/P/version";
        // Only one of the two replies carries the gate, choosing where the install waits.
        if (!c.hold_file) versions.gate = gate;
        cat.mock.serve(versions_url, std::move(versions));
        cat.mock.serve(fx::kModrinth + "/project/P", fx::json_reply(fx::modrinth_project("P")));
        cat.serve_file("p.zip", {.body = kPackBytes, .gate = c.hold_file ? gate : nullptr});
        const std::optional<std::string> world = c.kind == "datapack" ? std::optional<std::string>("W") : std::nullopt;
        auto install = std::async(std::launch::async, [&]() -> Result<std::string> {
            if (c.other_process)
                return test::install_content_in_other_process(cat.mock, cat.root.path(), "i", c.kind, "P", world);
            return cat.install(c.kind, "P", world);
        });
        const std::string where = c.kind + (c.hold_file ? ", file held" : ", version list held") +
                                  (c.other_process ? ", other process" : "");
        // The removal must land while the install is held, not before it starts.
        EXPECT_TRUE(cat.mock.wait_for_requests(c.hold_file ? file_url("p.zip") : versions_url, 1)) << where;
        Status removed = remove_instance(cat.root.path(), "i");
        gate->open();
        auto reply = install.get();
        EXPECT_TRUE(removed) << where << ": " << removed.error().text();
        // The error names the instance id "i".
        EXPECT_EQ(test::error_text(reply), "instance not found: i") << where;
        // Nothing of the instance may be recreated by the install after the removal.
        EXPECT_EQ(test::listing_order(cat.root / "instances"), std::vector<std::string>{}) << where;
        EXPECT_EQ(test::listing_order(cat.root / "cache"), std::vector<std::string>{}) << where;
    }
}

// A commit that fails keeps what the folder held: a pack of the same name
// the file replaced comes back byte for byte, and a fault of the folder
// carries the download's context as it did when the file was fetched
// straight into it.
TEST(InstallContent, AFailedCommitKeepsTheFolderAsItWas) {
    struct Case {
        std::string name;
        std::function<void(const Catalogue&, const fs::path& folder)> prepare;
        std::string error;
        // Set only for the case where a pack of the player's own stands at "p.zip" before the
        // install.
        bool replaces = false;  // the player's own pack stands at the name
    };
    const std::string url = file_url("p.zip");
    const Case cases[] = {
        {"a folder at the name", [](const Catalogue&, const fs::path& folder) { fs::create_directories(folder / "p.zip"); },
         "download " + url + ": Is a directory (os error 21)"},
        {"a read-only folder",
         [](const Catalogue&, const fs::path& folder) {
             fs::create_directories(folder);
             // Read and execute without write, so nothing can be created inside the folder.
             fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
         },
         "download " + url + ": Permission denied (os error 13)"},
        {"mods.json cannot be written",
         [](const Catalogue& c, const fs::path& folder) {
             test::write_text(folder / "p.zip", "the player's own pack");
             // A directory at the path of "mods.json" makes the entry write fail after the file is
             // placed, so the placement must be undone.
             fs::create_directories(mods_json_path(c.root.path(), "i"));
         },
         "Is a directory (os error 21)", true},
    };
    for (const Case& k : cases) {
        for (const char* kind : {"resourcepack", "datapack"}) {
            Catalogue c;
            const fs::path folder = c.offer_p(kind);
            const std::optional<std::string> world = world_for(kind);
            k.prepare(c, folder);
            Result<std::string> reply;
            test::run_with_file_permissions([&] { reply = c.install(kind, "P", world); });
            // Write permission is restored so the checks below can read the folder and the temp
            // root can be deleted.
            fs::permissions(folder, fs::perms::owner_all);
            EXPECT_EQ(test::error_text(reply), k.error) << k.name << ", " << kind;
            if (k.replaces) {
                EXPECT_EQ(test::read_text(folder / "p.zip"), "the player's own pack") << kind;
            }
            EXPECT_EQ(test::listing_order(c.root / "cache"), std::vector<std::string>{}) << k.name;
            // Neither a failed download nor a failed entry write may leave a temp file of
            // "mods.json" behind.
            EXPECT_TRUE(temp_files_of(json_tmp_path(mods_json_path(c.root.path(), "i"))).empty()) << k.name;
        }
    }
}

// An install in another process is killed during its commit, which has put
// the player's own pack of the same name aside: after the next start the
// folder holds the player's pack again and "mods.json" nothing of the
// install, unless the install's record was written (its "kept" mark still
// missing); then the new pack stays with its entry.
TEST(InstallContent, AKilledCommitLosesNoPackOfThePlayers) {
    for (const char* kind : {"resourcepack", "shader", "datapack"}) {
        for (const bool recorded : {false, true}) {
            Catalogue c;
            const fs::path folder = c.offer_p(kind);
            const std::optional<std::string> world = world_for(kind);
            test::write_text(folder / "p.zip", "the player's own pack");
            // "placed" kills the process once the file is in place but before the record is
            // written, and "recorded" kills it after the record is written.
            const CommitStep step = recorded ? CommitStep::recorded : CommitStep::placed;
            auto killed = test::install_content_killed_in_other_process(c.mock, c.root.path(), "i", kind, "P", world,
                                                                        static_cast<int>(step), 1);
            const std::string what = std::string(kind) + (recorded ? ", recorded" : "");
            ASSERT_TRUE(killed) << what << ": " << killed.error().text();
            // The child must have died by SIGKILL, so no cleanup of its own ran.
            EXPECT_EQ(killed->signal, std::optional<int>(SIGKILL)) << what;
            // Stands in for the next start, which undoes abandoned commits.
            remove_abandoned_staging(c.root.path());
            // Exactly one "p.zip" remains: either the player's pack put back or the new pack kept.
            EXPECT_EQ(test::listing_order(folder), std::vector<std::string>{"p.zip"}) << what;
            EXPECT_EQ(test::read_text(folder / "p.zip"), recorded ? kPackBytes : "the player's own pack") << what;
            EXPECT_EQ(load_mod_entries(c.root.path(), "i").contains("p.zip"), recorded) << what;
            EXPECT_EQ(test::listing_order(c.root / "cache"), std::vector<std::string>{}) << what;
        }
    }
}

}  // namespace
}  // namespace quillomere
