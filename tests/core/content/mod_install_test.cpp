#include "content/mod_install.hpp"

#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/settings.hpp"
#include "catalogue_fixtures.hpp"
#include "content/content_install.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "content/staging.hpp"
#include "mock_https.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using Strings = std::vector<std::string>;

std::string bytes_of(const std::string& name) { return "bytes of " + name; }

// One dependency graph, served by both catalogues.
//   chain:   A -> B -> C -> D -> E            (CurseForge 1 -> 2 -> 3 -> 4 -> 5)
//   diamond: X -> L, R; L -> Z; R -> Z         (10 -> 11, 12; 11 -> 13; 12 -> 13)
//   big:     BIG -> 31 projects D01..D31        (20 -> 101..131)
//   by hand: CurseForge 40 has no download URL and requires 41
//   none:    NV has no version for the game    (CurseForge 50)
struct Graph {
    test::MockHttps mock;
    HttpClient client = mock.client();
    CfConfig cf = curseforge_config(default_settings()).value();
    std::map<std::string, Strings> modrinth;
    std::map<std::uint32_t, std::vector<std::uint32_t>> curseforge;

    Graph() {
        modrinth = {{"A", {"B"}}, {"B", {"C"}}, {"C", {"D"}}, {"D", {"E"}}, {"E", {}},
                    {"X", {"L", "R"}}, {"L", {"Z"}}, {"R", {"Z"}}, {"Z", {}}, {"BIG", {}}};
        curseforge = {{1, {2}}, {2, {3}}, {3, {4}}, {4, {5}}, {5, {}}, {10, {11, 12}}, {11, {13}}, {12, {13}},
                      {13, {}}, {20, {}}, {40, {41}}, {41, {}}};
        for (int i = 1; i <= 31; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "D%02d", i);
            modrinth["BIG"].push_back(name);
            modrinth[name] = {};
            curseforge[20].push_back(100 + i);
            curseforge[100 + i] = {};
        }
        for (const auto& [p, deps] : modrinth) serve_modrinth(p, deps);
        mock.serve(fx::kModrinth + "/project/NV/version", fx::json_reply(fx::J::array()));
        for (const auto& [id, deps] : curseforge) serve_curseforge(id, deps);
        mock.serve(fx::kCfProxy + "/mods/50/files", fx::json_reply(fx::cf_data({})));
        mock.route(fx::kCfProxy + "/mods", [](const test::RecordedRequest& r) {
            std::vector<fx::J> mods;
            const auto body = nlohmann::json::parse(r.body);
            for (const auto& id : body["modIds"]) mods.push_back(fx::cf_mod(id.get<std::uint32_t>()));
            return fx::json_reply(fx::cf_data(std::move(mods)));
        });
    }

    // A gate given holds the project's version list, or its file, until it opens.
    void serve_modrinth(const std::string& p, const Strings& deps, std::shared_ptr<test::Gate> hold_versions = {},
                        std::shared_ptr<test::Gate> hold_file = {}) {
        const std::string name = p + ".jar";
        fx::J file = fx::modrinth_file(name);
        file["url"] = "https://cdn.modrinth.com/data/" + p + "/" + name;
        file["size"] = bytes_of(name).size();
        file["hashes"]["sha1"] = sha1_hex(bytes_of(name));
        fx::J version = fx::modrinth_version("v" + p);
        version["files"] = fx::array({file});
        version["dependencies"] = fx::J::array();
        for (const std::string& d : deps) version["dependencies"].push_back(fx::modrinth_dependency(d));
        // Neither an optional dependency nor one naming only a version is followed.
        version["dependencies"].push_back(fx::with(fx::modrinth_dependency("OPT"), "dependency_type", "optional"));
        version["dependencies"].push_back(fx::with(fx::modrinth_dependency("x"), "project_id", nullptr));
        test::Reply versions = fx::json_reply(fx::array({version}));
        versions.gate = std::move(hold_versions);
        mock.serve(fx::kModrinth + "/project/" + p + "/version", std::move(versions));
        mock.serve(fx::kModrinth + "/project/" + p, fx::json_reply(fx::modrinth_project(p)));
        mock.serve(file["url"], {.body = bytes_of(name), .gate = std::move(hold_file)});
    }

    void serve_curseforge(std::uint32_t id, const std::vector<std::uint32_t>& deps) {
        const std::string name = "cf" + std::to_string(id) + ".jar";
        fx::J file = fx::cf_file(id * 10);
        file["modId"] = id;
        file["fileName"] = name;
        file["fileLength"] = bytes_of(name).size();
        file["hashes"] = fx::array({fx::J{{"value", sha1_hex(bytes_of(name))}, {"algo", 1}}});
        file["downloadUrl"] = "https://edge.forgecdn.net/files/" + std::to_string(id) + "/" + name;
        file["dependencies"] = fx::J::array();
        for (std::uint32_t d : deps) file["dependencies"].push_back(fx::cf_dependency(d));
        file["dependencies"].push_back(fx::with(fx::cf_dependency(999), "relationType", 2));
        if (id == 40) file.erase("downloadUrl");
        // An older release and a newer beta: the newest release is chosen.
        fx::J old = fx::with(fx::with(file, "id", id * 10 - 1), "fileName", "old.jar");
        fx::J beta = fx::with(fx::with(file, "id", id * 10 + 1), "releaseType", 2);
        beta["fileName"] = "beta.jar";
        mock.serve(fx::kCfProxy + "/mods/" + std::to_string(id) + "/files", fx::json_reply(fx::cf_data({old, file, beta})));
        if (file.contains("downloadUrl")) mock.serve(file["downloadUrl"], {.body = bytes_of(name)});
    }
};

struct Box {
    test::TempDir root;
    Instance instance;
    explicit Box(Loader loader = Loader::fabric, std::string mc = "1.20.1")
        : instance(new_instance(root.path(), "Box", mc, loader, std::nullopt, std::nullopt).value()) {}
    fs::path mods() const { return mods_dir(root.path(), instance.id); }
    Strings files() const {
        Strings out = test::listing_order(mods());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(InstallMod, WalksTheGraphOfBothCataloguesInstallingEachFileOnce) {
    Graph g;
    struct Case {
        std::string source, project;
        bool deps;
        Strings installed, manual, files;
    };
    const Case cases[] = {
        {"modrinth", "A", true, {"Title A", "Title B", "Title C", "Title D"}, {}, {"A.jar", "B.jar", "C.jar", "D.jar"}},
        {"modrinth", "A", false, {"Title A"}, {}, {"A.jar"}},
        {"modrinth", "X", true, {"Title X", "Title R", "Title Z", "Title L"}, {}, {"L.jar", "R.jar", "X.jar", "Z.jar"}},
        {"curseforge", "1", true, {"Pack 1", "Pack 2", "Pack 3", "Pack 4"}, {}, {"cf1.jar", "cf2.jar", "cf3.jar", "cf4.jar"}},
        {"curseforge", "+10", true, {"Pack 10", "Pack 12", "Pack 13", "Pack 11"}, {}, {"cf10.jar", "cf11.jar", "cf12.jar", "cf13.jar"}},
        {"curseforge", "40", true, {}, {"Pack 40"}, {}},
    };
    for (const Case& c : cases) {
        Box box;
        auto reply = install_mod(g.client, box.root.path(), "box", c.project, c.source, c.deps,
                                 [&] { return Result<CfConfig>(g.cf); });
        ASSERT_TRUE(reply) << c.project << ": " << reply.error().text();
        EXPECT_EQ(*reply, serialize_install_result(c.installed, c.manual)) << c.project;
        EXPECT_EQ(box.files(), c.files) << c.project;
        const ModEntries entries = load_mod_entries(box.root.path(), "box");
        EXPECT_EQ(entries.size(), c.files.size());
        const std::string named =
            c.source == "modrinth" ? c.project : "cf:" + std::to_string(parse_curseforge_id(c.project).value());
        for (const auto& [name, e] : entries) EXPECT_EQ(e.manual, e.project_id == named) << name;
    }
}

CfAccess access_of(const Graph& g) {
    return [&g] { return Result<CfConfig>(g.cf); };
}

TEST(InstallMod, StopsAtThirtyTitlesAndWritesNothingThen) {
    Graph g;
    for (const auto& [source, project] : {std::pair<std::string, std::string>{"modrinth", "BIG"}, {"curseforge", "20"}}) {
        Box box;
        ASSERT_TRUE(save_mod_entries(box.root.path(), "box", {{"keep.jar", {"K", "Keep", std::nullopt, true}}}));
        const std::string before = test::read_text(mods_json_path(box.root.path(), "box"));
        auto reply = install_mod(g.client, box.root.path(), "box", project, source, true, access_of(g));
        ASSERT_FALSE(reply) << source;
        EXPECT_EQ(reply.error().text(), "too many dependencies");
        EXPECT_EQ(box.files(), Strings{});  // the files it downloaded went again
        EXPECT_EQ(test::read_text(mods_json_path(box.root.path(), "box")), before);

        // With the last two recorded, the 31st item reached is skipped without the error.
        const bool mr = source == "modrinth";
        ASSERT_TRUE(save_mod_entries(box.root.path(), "box", {{"x.jar", {mr ? "D01" : "cf:101", "1", std::nullopt, false}},
                                                             {"y.jar", {mr ? "D02" : "cf:102", "2", std::nullopt, false}}}));
        auto again = install_mod(g.client, box.root.path(), "box", project, source, true, access_of(g));
        ASSERT_TRUE(again) << source << ": " << again.error().text();
    }
}

// A walk that fails half-way (here a required project's list answering 500)
// takes away the files it downloaded; a file that was there before stays.
TEST(InstallMod, AFailedWalkLeavesNoFileBehind) {
    Graph g;
    struct Case {
        std::string source, project, failing;
        Strings before, after;
    };
    const Case cases[] = {
        {"modrinth", "A", fx::kModrinth + "/project/C/version", {}, {}},
        {"modrinth", "A", fx::kModrinth + "/project/C/version", {"B.jar"}, {"B.jar"}},
        {"curseforge", "1", fx::kCfProxy + "/mods/3/files", {}, {}},
        {"curseforge", "1", fx::kCfProxy + "/mods/3/files", {"cf2.jar"}, {"cf2.jar"}},
    };
    for (const Case& c : cases) {
        Box box;
        for (const std::string& name : c.before) test::write_text(box.mods() / name, bytes_of(name));
        g.mock.fail_next(c.failing, 1, {.status = 500});
        auto reply = install_mod(g.client, box.root.path(), "box", c.project, c.source, true, access_of(g));
        ASSERT_FALSE(reply) << c.source;
        EXPECT_NE(reply.error().text().find("500 Internal Server Error"), std::string::npos) << reply.error().text();
        EXPECT_EQ(box.files(), c.after) << c.source;
        EXPECT_FALSE(fs::exists(mods_json_path(box.root.path(), "box"))) << c.source;
    }
}

// The mods folder and "mods.json" agree: every file has its entry and every
// entry its file. Nothing of an install is left in the cache.
void expect_folder_and_record_agree(const Box& box) {
    Strings recorded;
    for (const auto& [name, entry] : load_mod_entries(box.root.path(), "box")) recorded.push_back(name);
    EXPECT_EQ(box.files(), recorded);
    EXPECT_EQ(test::listing_order(box.root / "cache"), Strings{});
}

// One install records a file that another, still walking, has fetched as
// well; the second then fails. Here the failing one installs Y, which
// requires NEVER (its version list held, then answering 500) and E (fetched
// first), while the other installs E alone: the failure takes nothing away
// that the other recorded, with both in this process or the failing one
// in another.
TEST(InstallMod, AFailingInstallKeepsWhatAnotherRecordedMeanwhile) {
    for (const bool other_process : {false, true}) {
        Graph g;
        g.serve_modrinth("Y", {"NEVER", "E"});
        const std::string never = fx::kModrinth + "/project/NEVER/version";
        auto gate = std::make_shared<test::Gate>();
        g.mock.serve(never, {.status = 500, .gate = gate});
        Box box;
        auto failing = std::async(std::launch::async, [&]() -> Result<std::string> {
            if (other_process) return test::install_mod_in_other_process(g.mock, box.root.path(), "box", "Y");
            return install_mod(g.client, box.root.path(), "box", "Y", "modrinth", true, access_of(g));
        });
        EXPECT_TRUE(g.mock.wait_for_requests(never, 1));
        auto installed = install_mod(g.client, box.root.path(), "box", "E", "modrinth", true, access_of(g));
        gate->open();
        auto failed = failing.get();
        ASSERT_TRUE(installed) << installed.error().text();
        EXPECT_EQ(*installed, serialize_install_result({"Title E"}, {}));
        ASSERT_FALSE(failed) << *failed;
        EXPECT_NE(failed.error().text().find("500 Internal Server Error"), std::string::npos) << failed.error().text();
        EXPECT_EQ(box.files(), Strings{"E.jar"}) << (other_process ? "other process" : "this process");
        EXPECT_EQ(test::read_text(box.mods() / "E.jar"), bytes_of("E.jar"));
        expect_folder_and_record_agree(box);
    }
}

// The instance is removed while an install into it runs, the install waiting
// for a version list or for a file's body. The removal goes through, the
// install then fails with the record's "instance not found", and nothing of
// the instance comes back: neither in this process nor from another.
TEST(InstallMod, AnInstanceRemovedDuringTheInstallStaysRemoved) {
    struct Case {
        bool hold_file;  // else the version list
        bool other_process;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        Graph g;
        auto gate = std::make_shared<test::Gate>();
        g.serve_modrinth("C", {"D"}, c.hold_file ? nullptr : gate, c.hold_file ? gate : nullptr);
        const std::string held = c.hold_file ? "https://cdn.modrinth.com/data/C/C.jar" : fx::kModrinth + "/project/C/version";
        Box box;
        auto install = std::async(std::launch::async, [&]() -> Result<std::string> {
            if (c.other_process) return test::install_mod_in_other_process(g.mock, box.root.path(), "box", "A");
            return install_mod(g.client, box.root.path(), "box", "A", "modrinth", true, access_of(g));
        });
        EXPECT_TRUE(g.mock.wait_for_requests(held, 1));
        Status removed = remove_instance(box.root.path(), "box");
        gate->open();
        auto reply = install.get();
        const std::string where = std::string(c.hold_file ? "file" : "version list") + " held, " +
                                  (c.other_process ? "other process" : "this process");
        EXPECT_TRUE(removed) << where << ": " << removed.error().text();
        EXPECT_EQ(test::error_text(reply), "instance not found: box") << where;
        EXPECT_EQ(test::listing_order(box.root / "instances"), Strings{}) << where;
        EXPECT_EQ(test::listing_order(box.root / "cache"), Strings{});
    }
}

// An install in another process is killed during its commit; for "X" the
// commit has put the player's own "X.jar" and "Z.jar" aside for the new
// ones, "A" (A -> B -> C -> D -> E) replaces nothing. The next start puts
// the player's files back and takes out the files the install placed,
// unless the install's record was written (its "kept" mark may still be
// missing): then its files stay with their entries.
TEST(InstallMod, AKilledCommitLosesNoFileOfThePlayers) {
    struct Case {
        const char* what;
        std::string project;
        CommitStep step;
        int nth;
        bool recorded;
    };
    const Case cases[] = {
        {"between the first two renames", "X", CommitStep::aside_made, 1, false},
        {"after the last file", "X", CommitStep::placed, 4, false},
        {"after the record", "X", CommitStep::recorded, 1, true},
        {"after its mark", "X", CommitStep::kept, 1, true},
        {"after the top mod and its dependency", "A", CommitStep::placed, 2, false},
    };
    Graph g;
    for (const Case& c : cases) {
        Box box;
        test::write_text(box.mods() / "X.jar", "mine");
        test::write_text(box.mods() / "Z.jar", "mine too");
        auto killed = test::install_mod_killed_in_other_process(g.mock, box.root.path(), "box", c.project,
                                                                static_cast<int>(c.step), c.nth);
        ASSERT_TRUE(killed) << c.what << ": " << killed.error().text();
        EXPECT_EQ(killed->signal, std::optional<int>(SIGKILL)) << c.what;
        remove_abandoned_staging(box.root.path());
        EXPECT_EQ(test::read_text(box.mods() / "X.jar"), c.recorded ? bytes_of("X.jar") : "mine") << c.what;
        EXPECT_EQ(test::read_text(box.mods() / "Z.jar"), c.recorded ? bytes_of("Z.jar") : "mine too") << c.what;
        EXPECT_EQ(box.files(), c.recorded ? (Strings{"L.jar", "R.jar", "X.jar", "Z.jar"}) : (Strings{"X.jar", "Z.jar"}))
            << c.what;
        EXPECT_EQ(load_mod_entries(box.root.path(), "box").size(), c.recorded ? 4u : 0u) << c.what;
        EXPECT_EQ(test::listing_order(box.root / "cache"), Strings{}) << c.what;
    }
}

// A commit that fails part-way (here at a folder that stands at a later
// file's name, or a mods folder that may not be written) takes out what it
// moved in and puts back what it replaced, byte for byte; its error keeps
// the download's context, as when the files were fetched straight into the
// mods folder.
TEST(InstallMod, AFailedCommitKeepsTheModsFolderAsItWas) {
    struct Case {
        std::string name, project;
        std::function<void(const Box&)> prepare;
        std::string error;
        Strings files;
    };
    const Case cases[] = {
        {"a folder at a later name", "X",
         [](const Box& box) {
             test::write_text(box.mods() / "X.jar", "the player's own X");
             fs::create_directories(box.mods() / "Z.jar/inside");
         },
         "download https://cdn.modrinth.com/data/Z/Z.jar: Is a directory (os error 21)", {"X.jar", "Z.jar"}},
        {"a read-only mods folder", "A",
         [](const Box& box) { fs::permissions(box.mods(), fs::perms::owner_read | fs::perms::owner_exec); },
         "download https://cdn.modrinth.com/data/A/A.jar: Permission denied (os error 13)", {}},
    };
    for (const Case& c : cases) {
        Graph g;
        Box box;
        fs::create_directories(box.mods());
        c.prepare(box);
        Result<std::string> reply;
        test::run_with_file_permissions([&] {
            reply = install_mod(g.client, box.root.path(), "box", c.project, "modrinth", true, access_of(g));
        });
        fs::permissions(box.mods(), fs::perms::owner_all);
        EXPECT_EQ(test::error_text(reply), c.error) << c.name;
        EXPECT_EQ(box.files(), c.files) << c.name;
        if (fs::exists(box.mods() / "X.jar")) {
            EXPECT_EQ(test::read_text(box.mods() / "X.jar"), "the player's own X");
        }
        EXPECT_FALSE(fs::exists(mods_json_path(box.root.path(), "box"))) << c.name;
        EXPECT_EQ(test::listing_order(box.root / "cache"), Strings{}) << c.name;
    }
}

// A launcher that starts while another one installs into the same data
// root leaves that install's staging folder alone: the install goes on and
// ends well.
TEST(InstallMod, AStartingLauncherKeepsAnotherProcesssStaging) {
    Graph g;
    auto gate = std::make_shared<test::Gate>();
    g.serve_modrinth("B", {"C"}, nullptr, gate);
    Box box;
    auto install = std::async(std::launch::async, [&] {
        return test::install_mod_in_other_process(g.mock, box.root.path(), "box", "A");
    });
    EXPECT_TRUE(g.mock.wait_for_requests("https://cdn.modrinth.com/data/B/B.jar", 1));
    remove_abandoned_staging(box.root.path());
    const Strings staging = test::listing_order(box.root / "cache");
    gate->open();
    auto reply = install.get();
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_TRUE(staging[0].starts_with("mod-install-")) << staging[0];
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(box.files(), (Strings{"A.jar", "B.jar", "C.jar", "D.jar"}));
    expect_folder_and_record_agree(box);
}

// Another process's install reaches its commit at the worst moment of a
// removal: the folder's contents are gone (its lock files too) and the
// folder itself is about to go. The install fails with the record's "instance
// not found" without making any file there, its lock file included, and the
// removal finishes with nothing of the instance left.
TEST(InstallMod, AnInstallCommittingWhileTheFolderGoesCreatesNothingThere) {
    Graph g;
    auto gate = std::make_shared<test::Gate>();
    g.serve_modrinth("C", {"D"}, nullptr, gate);
    const std::string held = "https://cdn.modrinth.com/data/C/C.jar";
    Box box;
    auto install = std::async(std::launch::async, [&] {
        return test::install_mod_in_other_process(g.mock, box.root.path(), "box", "A");
    });
    EXPECT_TRUE(g.mock.wait_for_requests(held, 1));
    std::optional<Result<std::string>> reply;
    // Whatever happens, the held download goes on and the helper ends.
    struct Opens {
        std::shared_ptr<test::Gate> gate;
        ~Opens() { gate->open(); }
    } opens{gate};
    set_removal_hold_for_tests([&] {
        gate->open();
        reply = install.get();
    });
    Status removed = remove_instance(box.root.path(), "box");
    set_removal_hold_for_tests({});
    EXPECT_TRUE(removed) << removed.error().text();
    ASSERT_TRUE(reply) << "the removal never came to its folder's last step";
    EXPECT_EQ(test::error_text(*reply), "instance not found: box");
    EXPECT_EQ(test::listing_order(box.root / "instances"), Strings{});
    EXPECT_EQ(test::listing_order(box.root / "cache"), Strings{});
}

// A mods folder linked to another file system (here one in /dev/shm) gets
// its files all the same: they are copied there from the cache.
TEST(InstallMod, AModsFolderOnAnotherFileSystemGetsItsFiles) {
    std::string elsewhere = "/dev/shm/qm-mods-XXXXXX";
    if (!::mkdtemp(elsewhere.data())) GTEST_SKIP() << "no /dev/shm";
    struct Gone {
        fs::path path;
        ~Gone() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } gone{elsewhere};
    Box box;
    struct stat there {}, here {};
    if (::stat(elsewhere.c_str(), &there) != 0 || ::stat(box.root.path().c_str(), &here) != 0 ||
        there.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is on the data root's file system";
    fs::create_directory_symlink(elsewhere, box.mods());
    Graph g;
    auto reply = install_mod(g.client, box.root.path(), "box", "X", "modrinth", true, access_of(g));
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(box.files(), (Strings{"L.jar", "R.jar", "X.jar", "Z.jar"}));
    EXPECT_EQ(test::read_text(box.mods() / "Z.jar"), bytes_of("Z.jar"));
    expect_folder_and_record_agree(box);
}

TEST(InstallMod, ARecordedProjectAsksNothing) {
    Graph g;
    Box box;
    ASSERT_TRUE(save_mod_entries(box.root.path(), "box", {{"a.jar.disabled", {"A", "A", std::nullopt, true}},
                                                         {"c.jar", {"cf:1", "One", std::nullopt, true}}}));
    EXPECT_EQ(install_mod(g.client, box.root.path(), "box", "A", "modrinth", true, access_of(g)).value(),
              R"({"installed":[],"manual":[]})");
    EXPECT_EQ(install_mod(g.client, box.root.path(), "box", "1", "curseforge", true, access_of(g)).value(),
              R"({"installed":[],"manual":[]})");
    EXPECT_TRUE(g.mock.requests().empty());
}

TEST(InstallMod, ErrorsTable) {
    Graph g;
    fx::J jar = fx::modrinth_version("j");
    jar["files"][0]["filename"] = "x.jar.disabled";
    g.mock.serve(fx::kModrinth + "/project/DIS/version", fx::json_reply(fx::array({jar})));
    fx::J huge = fx::modrinth_version("h");
    huge["files"][0]["filename"] = "x.jar";
    huge["files"][0]["size"] = (256ull << 20) + 1;
    g.mock.serve(fx::kModrinth + "/project/HUGE/version", fx::json_reply(fx::array({huge})));
    struct Case {
        Loader loader;
        std::string source, project, error;
    };
    const std::string vanilla = kVanillaLoadsNoMods;
    const Case cases[] = {
        {Loader::vanilla, "modrinth", "A", vanilla},
        {Loader::vanilla, "curseforge", "1", vanilla},
        {Loader::fabric, "Modrinth", "A", "unknown source"},
        {Loader::fabric, "modrinth", "NV", "no version for Minecraft 1.20.1 with Fabric"},
        {Loader::neoforge, "curseforge", "50", "no version for Minecraft 1.20.1 with Neoforge"},
        {Loader::fabric, "modrinth", "DIS", "unexpected mod file"},
        {Loader::fabric, "modrinth", "HUGE", "unexpected mod file"},
        {Loader::fabric, "modrinth", "..", "invalid id"},
        {Loader::fabric, "curseforge", "", "cannot parse integer from empty string"},
        {Loader::fabric, "curseforge", "-1", "invalid digit found in string"},
        {Loader::fabric, "curseforge", "4294967296", "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        Box box(c.loader);
        auto reply = install_mod(g.client, box.root.path(), "box", c.project, c.source, true, access_of(g));
        ASSERT_FALSE(reply) << c.project;
        EXPECT_EQ(reply.error().text(), c.error) << c.project;
        EXPECT_FALSE(fs::exists(mods_json_path(box.root.path(), "box"))) << c.project;
    }
}

TEST(ModDependencies, ListsEachRequiredProjectOnce) {
    Graph g;
    Box box;
    ASSERT_TRUE(save_mod_entries(box.root.path(), "box", {{"c.jar.disabled", {"C", "C", std::nullopt, false}},
                                                         {"z.jar", {"cf:13", "Z", std::nullopt, false}}}));
    struct Case {
        std::string source, project, want;
    };
    const Case cases[] = {
        {"modrinth", "A",
         R"([{"id":"B","title":"Title B","icon":"https://cdn.modrinth.com/data/B/icon.png","installed":false},)"
         R"({"id":"C","title":"Title C","icon":"https://cdn.modrinth.com/data/C/icon.png","installed":true},)"
         R"({"id":"D","title":"Title D","icon":"https://cdn.modrinth.com/data/D/icon.png","installed":false}])"},
        {"modrinth", "E", "[]"},
        {"modrinth", "NV", "[]"},
        {"curseforge", "10", ""},
    };
    g.mock.route(fx::kModrinth + "/projects", [](const test::RecordedRequest& r) {
        std::vector<fx::J> out;
        for (const char* p : {"B", "C", "D", "L", "R", "Z"})
            if (r.path.find("%22" + std::string(p) + "%22") != std::string::npos) out.push_back(fx::modrinth_project(p));
        return fx::json_reply(fx::array(std::move(out)));
    });
    for (const Case& c : cases) {
        auto rows = mod_dependencies(g.client, box.root.path(), "box", c.project, c.source, access_of(g));
        ASSERT_TRUE(rows) << c.project << ": " << rows.error().text();
        if (c.source == "modrinth") {
            EXPECT_EQ(serialize_dependencies(*rows), c.want) << c.project;
            continue;
        }
        Strings ids;
        for (const auto& r : *rows) ids.push_back(r.id + (r.installed ? "+" : ""));
        EXPECT_EQ(ids, (Strings{"12", "13+", "11"}));
    }
    auto big = mod_dependencies(g.client, box.root.path(), "box", "20", "curseforge", access_of(g));
    ASSERT_TRUE(big);
    ASSERT_EQ(big->size(), 30u);
    EXPECT_EQ(big->front().id, "131");
    EXPECT_EQ(mod_dependencies(g.client, box.root.path(), "box", "A", "x", access_of(g)).error().text(), "unknown source");
}

TEST(SearchMods, AsksEachCatalogueForTheInstancesLoader) {
    Graph g;
    g.mock.serve(fx::kModrinth + "/search", fx::json_reply(fx::modrinth_search({fx::modrinth_hit("AA")})));
    g.mock.serve(fx::kCfProxy + "/mods/search",
                 fx::json_reply(fx::cf_data({fx::with(fx::cf_mod(42), "downloadCount", 1234.9)})));
    Box quilt(Loader::quilt, "1.20 1");
    Box forge(Loader::forge);
    const std::string query = "a\tb" + std::string(150, 'q');
    EXPECT_EQ(search_mods(g.client, quilt.root.path(), "box", query, 0, "modrinth", access_of(g)).error().text(),
              "invalid id");
    auto cf = search_mods(g.client, quilt.root.path(), "box", query, 20, "curseforge", access_of(g));
    ASSERT_TRUE(cf) << cf.error().text();
    EXPECT_EQ((*cf)[0].downloads, 1234u);
    EXPECT_EQ((*cf)[0].id, "42");
    ASSERT_TRUE(search_mods(g.client, forge.root.path(), "box", "", 0, "modrinth", access_of(g)));
    Strings lines;
    for (const auto& r : g.mock.requests()) lines.push_back(r.path);
    EXPECT_EQ(lines, (Strings{"/v1/mods/search?gameId=432&classId=6&gameVersion=1.20+1&modLoaderType=5&searchFilter=ab" +
                                  std::string(98, 'q') + "&index=20&pageSize=20&sortField=2&sortOrder=desc",
                              "/v2/search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1"
                              "%22%5D%2C%5B%22categories%3Aforge%22%5D%5D&limit=20&offset=0"}));
    Box vanilla(Loader::vanilla);
    EXPECT_EQ(search_mods(g.client, vanilla.root.path(), "box", "", 0, "nowhere", access_of(g)).error().text(),
              kVanillaLoadsNoMods);
}

}  // namespace
}  // namespace quillomere
