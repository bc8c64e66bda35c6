/*
 * Tests installing Modrinth and CurseForge modpacks into a new instance, run inside run_pack_frame
 * with a shared pack slot as the commands do. PackWorld holds a mock HTTPS server, a temporary
 * data root, recorded progress and the slot; tests serve version lists, archives and files through
 * it, then check the instance, its game files, the cache and the progress events. Further tests
 * cover failures that leave no instance, cancelling through cancel_pack_install, the
 * unfinished-install mark with its start-up clean-up, the frame's own outcomes and importing pack
 * files from disk.
 */
#include "packs/pack_install.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/process.hpp"
#include "catalogue_fixtures.hpp"
#include "content/missing.hpp"
#include "image_fixtures.hpp"
#include "mock_https.hpp"
#include "packs/pack_frame.hpp"
#include "progress_recorder.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using J = nlohmann::ordered_json;

// serve_mr_pack answers this address with the archive; counting requests to it shows whether a
// later install fetched the archive again.
const std::string kPackUrl = "https://cdn.modrinth.com/data/AABBCCDD/versions/1/pack.mrpack";
// CfPack serves the CurseForge pack file 7 at this address.
const std::string kCfPackUrl = "https://edge.forgecdn.net/files/7/7/pack.zip";

// Builds an in-memory zip whose entries are added in the order given.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    test::ZipBuilder zip;
    for (const auto& [name, content] : entries) zip.add(name, content);
    return zip.bytes();
}

// A Modrinth index entry whose SHA-1 and size are computed from body, so a download of exactly
// body passes the checks.
J mr_file(const std::string& path, const std::string& url, const std::string& body) {
    return J{{"path", path}, {"hashes", {{"sha1", sha1_hex(body)}}}, {"downloads", {url}}, {"fileSize", body.size()}};
}

const std::string kJarUrl = "https://cdn.modrinth.com/a.jar";

// "Pack" for 1.20.1 with the one file "mods/a.jar", whose bytes are "mod".
std::string one_file_pack() {
    return zip_of({{"modrinth.index.json", J{{"name", "Pack"}, {"dependencies", {{"minecraft", "1.20.1"}}},
                                             {"files", J::array({mr_file("mods/a.jar", kJarUrl, "mod")})}}.dump()}});
}

// Splits on any whitespace; used to count and read the words of an install mark.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A data root, the loopback catalogues and file hosts, and the pack slot.
struct PackWorld {
    test::MockHttps mock;
    HttpClient client = mock.client();
    test::TempDir root;
    test::ProgressRecorder events;
    Settings settings = default_settings();
    // slot_lock and slot_signal together make the PackSlot that allows one install at a time.
    std::mutex slot_lock;
    // Holds a value while an install occupies the slot; tests check it is empty again once a frame
    // ends.
    std::optional<StopSignal> slot_signal;

    // Outside a frame the stop token is empty and no list of created instances is kept.
    PackEnv env(std::stop_token stop = {}, CreatedInstances* created = nullptr) {
        return PackEnv{root.path(), client, events, std::move(stop), [this] { return settings; }, created};
    }
    PackSlot slot() { return PackSlot{slot_lock, slot_signal}; }
    // Runs `install` inside the pack-install frame, as the commands do.
    template <class T>
    Result<T> in_frame(const std::function<Result<T>(const PackEnv&)>& install) {
        // The frame supplies the stop token and the list of instances the install creates; both go
        // into the env the install sees.
        return run_pack_frame<T>(slot(), root.path(), [&](std::stop_token stop, CreatedInstances& created) {
            return install(env(stop, &created));
        });
    }

    // Project "P" with the one version "v1" whose pack archive is `archive`.
    void serve_mr_pack(const std::string& archive, J file_changes = J::object(), const std::string& id = "v1") {
        J file = fx::modrinth_file("pack.mrpack");
        file["size"] = archive.size();
        file["hashes"]["sha1"] = sha1_hex(archive);
        // update overwrites or adds the given fields of the file record, so a case can change its
        // name, url or other fields.
        if (file_changes.is_object()) file.update(file_changes);
        J version = fx::with(fx::modrinth_version(id), "files", fx::array({file}));
        mock.serve(fx::kModrinth + "/project/P/version", fx::json_reply(fx::array({version})));
        mock.serve(kPackUrl, {.body = archive});
    }
    // Installs version "v1" of project "P" with no icon.
    Result<Instance> install_mr(std::string_view version = "v1") {
        return in_frame<Instance>(
            [&](const PackEnv& env) { return install_modrinth_pack(env, "P", version, std::nullopt); });
    }
    std::vector<std::string> instance_ids() {
        std::vector<std::string> ids;
        auto listed = load_instances(root.path());
        for (const Instance& i : listed.value()) ids.push_back(i.id);
        return ids;
    }
    std::vector<std::string> sorted_instance_ids() {
        std::vector<std::string> ids = instance_ids();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST(PackInstall, InstallsTheRealModrinthIndexesWithTheirFilesFromTheMirror) {
    QM_REQUIRE_REALDATA();
    struct Case {
        const char* file;
        Loader loader;
        std::size_t client_files;
    };
    // client_files counts the entries of each real index whose client side is not "unsupported".
    const Case cases[] = {
        {"the-client-mods-quilt.modrinth.index.json", Loader::quilt, 21},
        {"gensokyo-qol.modrinth.index.json", Loader::fabric, 64},
        {"vanilla-pudding.modrinth.index.json", Loader::forge, 173},
    };
    for (const Case& c : cases) {
        PackWorld w;
        J index = J::parse(test::read_text(test::realdata_dir() / "modpacks/modrinth" / c.file));
        std::map<std::string, std::string> bodies;  // client file path -> body
        // The real index keeps its paths and download addresses, while each body, hash and size is
        // replaced with made-up bytes.
        for (J& f : index["files"]) {
            // Bodies made here; their SHA-1 and size go into this copy of the index.
            std::string body = "bytes of " + f["path"].get<std::string>();
            f["hashes"]["sha1"] = sha1_hex(body);
            f["fileSize"] = body.size();
            w.mock.serve(f["downloads"][0].get<std::string>(), {.body = body});
            // Files the client does not support are served but not expected, so they must not be
            // written.
            if (f["env"]["client"] != "unsupported") bodies[f["path"]] = body;
        }
        // The first listed file is already in place through the overrides.
        const std::string first_path = index["files"][0]["path"];
        // The overrides already carry the first file with its right bytes, so that file needs no
        // download, as the count below checks.
        w.serve_mr_pack(zip_of({{"modrinth.index.json", index.dump()},
                                {"overrides/config/a.txt", "A"},
                                {"overrides/" + first_path, bodies[first_path]}}));
        auto installed = w.install_mr();
        ASSERT_TRUE(installed) << c.file << ": " << installed.error().text();
        EXPECT_EQ(installed->name, index["name"]);
        EXPECT_EQ(installed->mc_version, index["dependencies"]["minecraft"]);
        EXPECT_EQ(installed->loader, c.loader);
        EXPECT_EQ(installed->source, "modrinth:P");
        const fs::path game = instance_game_dir(w.root.path(), installed->id);
        ASSERT_EQ(bodies.size(), c.client_files) << c.file;
        for (const auto& [path, body] : bodies) EXPECT_EQ(test::read_text(game / path), body) << path;
        for (const J& f : index["files"]) {
            if (f["env"]["client"] == "unsupported") {
                EXPECT_FALSE(fs::exists(game / f["path"].get<std::string>()));
            }
        }
        EXPECT_EQ(test::read_text(game / "config/a.txt"), "A");
        EXPECT_EQ(w.mock.count(index["files"][0]["downloads"][0].get<std::string>()), 0u);
        // After a successful install the downloaded pack archive is gone from the cache.
        EXPECT_FALSE(fs::exists(w.root / "cache/v1.mrpack"));
        auto events = w.events.take();
        ASSERT_GE(events.size(), 2u);
        // Progress runs from 0 of n to n of n, with n the client files, the one taken from the
        // overrides included.
        EXPECT_EQ(events.front(), "pack 0/" + std::to_string(c.client_files));
        EXPECT_EQ(events.back(), "pack " + std::to_string(c.client_files) + "/" + std::to_string(c.client_files));
    }
}

TEST(PackInstall, ModrinthFailuresLeaveNoInstance) {
    const std::string body = "mod";
    const J good = mr_file("mods/a.jar", "https://cdn.modrinth.com/a.jar", body);
    auto index = [](J files, J deps = J{{"minecraft", "1.20.1"}}) {
        return J{{"name", "Pack"}, {"dependencies", deps}, {"files", files}}.dump();
    };
    // archive_stays says whether the archive is expected under cache/v1.mrpack after the failure.
    struct Case {
        const char* what;
        std::string archive;
        std::string error;
        J file_changes = J::object();
        std::string version = "v1";
        bool archive_stays = true;
    };
    // The first four cases are refused before any archive is kept; the others fail after it is
    // downloaded, and it stays for a retry.
    const Case cases[] = {
        {"unknown version", zip_of({}), "version not found", {}, "v2", false},
        {"zip file", zip_of({}), "unexpected pack file", {{"filename", "pack.zip"}}, "v1", false},
        {"outside host", zip_of({}), "unexpected pack file", {{"url", "https://example.com/pack.mrpack"}}, "v1", false},
        {"version id unfit for a file name", zip_of({}), "unexpected pack file", {}, "a..b", false},
        {"no index", zip_of({{"pack/modrinth.index.json", "{}"}}), "modrinth.index.json missing in archive"},
        {"bad index", zip_of({{"modrinth.index.json", "{"}}), "invalid modrinth.index.json"},
        {"no game version", zip_of({{"modrinth.index.json", index(J::array(), J::object())}}),
         "pack has no minecraft version"},
        {"bad name", zip_of({{"modrinth.index.json", J{{"name", " "}, {"dependencies", {{"minecraft", "1"}}}}.dump()}}),
         "invalid instance name"},
        {"no allowed host",
         zip_of({{"modrinth.index.json", index(J::array({fx::with(good, "downloads", {"https://example.com/a.jar"})}))}}),
         "no allowed download host for mods/a.jar"},
        {"no sha1", zip_of({{"modrinth.index.json", index(J::array({fx::with(good, "hashes", J::object())}))}}),
         "file without sha1"},
        {"unsafe path", zip_of({{"modrinth.index.json", index(J::array({fx::with(good, "path", "../x")}))}}),
         "unsafe path: ../x"},
        {"unsafe override", zip_of({{"modrinth.index.json", index(J::array())}, {"overrides/../../x", "x"}}),
         "unsafe path: ../../x"},
        {"download fails", zip_of({{"modrinth.index.json", index(J::array({fx::with(good, "downloads", {"https://cdn.modrinth.com/missing.jar"})}))}}),
         "download https://cdn.modrinth.com/missing.jar"},
    };
    for (const Case& c : cases) {
        PackWorld w;
        w.mock.serve("https://cdn.modrinth.com/a.jar", {.body = body});
        // For "v2" the project still has only "v1", so that version is not found; the odd ids are
        // served as the version's own id.
        w.serve_mr_pack(c.archive, c.file_changes, c.version == "v1" || c.version == "v2" ? "v1" : c.version);
        auto installed = w.install_mr(c.version);
        ASSERT_FALSE(installed) << c.what;
        // Only the start of the text is compared, as a download failure adds more after the
        // address.
        EXPECT_TRUE(installed.error().text().starts_with(c.error)) << c.what << ": " << installed.error().text();
        EXPECT_TRUE(w.instance_ids().empty()) << c.what;
        EXPECT_TRUE(!fs::exists(w.root / "instances") || fs::is_empty(w.root / "instances")) << c.what;
        EXPECT_EQ(fs::exists(w.root / "cache/v1.mrpack"), c.archive_stays) << c.what;
        // A failed install leaves nothing at the data root but the cache and instance folders.
        for (const auto& e : fs::directory_iterator(w.root.path()))
            EXPECT_TRUE(e.path().filename() == "cache" || e.path().filename() == "instances") << c.what << e.path();
    }
}

TEST(PackInstall, ARetriedInstallReusesTheCachedArchive) {
    PackWorld w;
    const J file = mr_file("mods/a.jar", "https://cdn.modrinth.com/a.jar", "mod");
    w.serve_mr_pack(zip_of({{"modrinth.index.json",
                             J{{"name", "Pack"}, {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15"}, {"forge", "47"}}},
                               {"files", J::array({file, fx::with(file, "env", {{"client", "unsupported"}})})}}.dump()}}));
    // Five 500 answers for the jar make the first install fail; its progress events are then
    // discarded.
    w.mock.fail_next("https://cdn.modrinth.com/a.jar", 5, {.status = 500});
    ASSERT_FALSE(w.install_mr());
    w.events.take();
    w.mock.serve("https://cdn.modrinth.com/a.jar", {.body = "mod"});
    auto installed = w.install_mr();
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(installed->loader, Loader::fabric);
    EXPECT_EQ(installed->loader_version, "0.15");
    // The archive was fetched once: the retry took it from the cache.
    EXPECT_EQ(w.mock.count(kPackUrl), 1u);
    // One file counts, as the second copy is client-unsupported.
    EXPECT_EQ(w.events.take(), (std::vector<std::string>{"pack 0/1", "pack 0/1", "pack 1/1"}));
}

// A CurseForge pack through the proxy: project 42, pack file 7.
struct CfPack {
    // files and mods are what the look-up routes answer from; file_requests and mod_requests keep
    // the number of ids each request asked for.
    std::vector<J> files;  // FileInfo records the files look-up answers
    std::map<std::uint32_t, J> mods;  // project id -> Mod record
    std::vector<std::size_t> file_requests, mod_requests;
    // Members are destroyed in reverse order, so these leases end before the fields their handlers
    // read.
    test::RouteLease files_route, mods_route;  // after what their handlers read

    void serve(PackWorld& w, const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
        auto entries = extra;
        entries.emplace_back("manifest.json", manifest);
        const std::string archive = zip_of(entries);
        // Pack file 7 gets the archive's length and SHA-1; file 6 is listed beside it as an older
        // file.
        J pack = fx::cf_file(7);
        pack["downloadUrl"] = kCfPackUrl;
        pack["fileLength"] = archive.size();
        pack["hashes"] = fx::array({J{{"value", sha1_hex(archive)}, {"algo", 1}}});
        w.mock.serve(fx::kCfProxy + "/mods/42/files", fx::json_reply(fx::cf_data({fx::cf_file(6), pack})));
        w.mock.serve(kCfPackUrl, {.body = archive});
        // Answers only the records whose id was asked for and keeps the batch size of each
        // request.
        files_route = w.mock.route(fx::kCfProxy + "/mods/files", [this](const test::RecordedRequest& r) {
            std::vector<std::uint32_t> ids = nlohmann::json::parse(r.body)["fileIds"];
            file_requests.push_back(ids.size());
            std::vector<J> out;
            for (const J& f : files)
                if (std::find(ids.begin(), ids.end(), f["id"].get<std::uint32_t>()) != ids.end()) out.push_back(f);
            return fx::json_reply(fx::cf_data(out));
        });
        // Answers each asked id that has a Mod record and keeps the batch size.
        mods_route = w.mock.route(fx::kCfProxy + "/mods", [this](const test::RecordedRequest& r) {
            std::vector<std::uint32_t> ids = nlohmann::json::parse(r.body)["modIds"];
            mod_requests.push_back(ids.size());
            std::vector<J> out;
            for (std::uint32_t id : ids)
                if (mods.contains(id)) out.push_back(mods[id]);
            return fx::json_reply(fx::cf_data(out));
        });
    }
};

TEST(PackInstall, CurseForgePackOf450FilesWithFilesToFetchByHand) {
    PackWorld w;
    CfPack cf;
    J manifest_files = J::array();
    // Project 1000+i has file 5000+i. Special cases: file 1 loses its download address and file 2
    // points outside the allowed hosts, so both become files to fetch by hand; file 3 is unknown
    // to the look-up; project 4 has classId 6945; project 5 has no Mod record.
    for (std::uint32_t i = 0; i < 450; ++i) {
        const std::uint32_t project = 1000 + i;
        manifest_files.push_back({{"projectID", project}, {"fileID", 5000 + i}});
        J f = fx::cf_file(5000 + i);
        f["modId"] = project;
        f["fileName"] = "f" + std::to_string(i) + ".jar";
        const std::string body = "file " + std::to_string(i);
        f["fileLength"] = body.size();
        f["hashes"] = fx::array({J{{"value", sha1_hex(body)}, {"algo", 1}}});
        f["downloadUrl"] = "https://edge.forgecdn.net/files/" + std::to_string(i) + "/f.jar";
        // Every body is served before the address is changed, so only the record's url decides
        // whether a file is fetched.
        w.mock.serve(f["downloadUrl"], {.body = body});
        if (i == 1) f.erase("downloadUrl");
        if (i == 2) f["downloadUrl"] = "https://example.com/f.jar";
        if (i != 3) cf.files.push_back(f);  // the look-up does not know file 3
        J mod = fx::cf_mod(project);
        if (i == 1) mod["classId"] = 6552;
        if (i == 2) mod["classId"] = 12;
        if (i == 4) mod["classId"] = 6945;
        if (i != 5) cf.mods[project] = mod;
    }
    manifest_files.push_back({{"projectID", 9}, {"fileID", 9}, {"required", false}});
    // The manifest names "ov" as its overrides folder, so "ov/config/c.txt" is copied and
    // "overrides/not.txt" is not.
    cf.serve(w, J{{"minecraft", {{"version", "1.20.1"}, {"modLoaders", {{{"id", "forge-47.2.0"}, {"primary", true}}}}}},
                  {"name", "Big Pack"}, {"files", manifest_files}, {"overrides", "ov"}}.dump(),
             {{"ov/config/c.txt", "C"}, {"overrides/not.txt", "N"}});
    auto installed = w.in_frame<PackResult>(
        [&](const PackEnv& env) { return install_curseforge_pack(env, "0042", "+007", std::nullopt); });
    ASSERT_TRUE(installed) << installed.error().text();
    // 450 ids go in batches of 200, 200 and 50; the optional project 9 is never asked, while
    // unknown file 3 still is.
    EXPECT_EQ(cf.file_requests, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(cf.mod_requests, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(installed->instance.source, "curseforge:42");
    EXPECT_EQ(installed->instance.loader, Loader::forge);
    // The manual list gives file name, project id and target folder: 6552 maps to shaderpacks and
    // 12 to resourcepacks here.
    const std::vector<ManualFile> manual{{"f1.jar", 1001, "shaderpacks"}, {"f2.jar", 1002, "resourcepacks"}};
    EXPECT_EQ(installed->manual, manual);
    EXPECT_EQ(load_missing_files(w.root.path(), installed->instance.id), manual);
    EXPECT_EQ(test::read_text(missing_files_path(w.root.path(), installed->instance.id)),
              serialize_missing_files(manual));
    const fs::path game = instance_game_dir(w.root.path(), installed->instance.id);
    EXPECT_EQ(test::read_text(game / "mods/f0.jar"), "file 0");
    // Project 4, with classId 6945, goes to datapacks; project 5 without a Mod record still lands
    // in mods.
    EXPECT_EQ(test::read_text(game / "datapacks/f4.jar"), "file 4");
    EXPECT_EQ(test::read_text(game / "mods/f5.jar"), "file 5");
    EXPECT_FALSE(fs::exists(game / "mods/f3.jar"));
    EXPECT_EQ(test::read_text(game / "config/c.txt"), "C");
    EXPECT_FALSE(fs::exists(game / "not.txt"));
    EXPECT_FALSE(fs::exists(w.root / "cache/cf-7.zip"));
    auto events = w.events.take();
    // 450 files less file 3 and the two manual ones leave 447 to count.
    EXPECT_EQ(events.front(), "pack 0/447");
    EXPECT_EQ(events.back(), "pack 447/447");
    EXPECT_EQ(serialize_pack_result(installed->instance, installed->manual),
              "{\"instance\":" + instance_compact(installed->instance) + ",\"manual\":" +
                  serialize_missing_files(manual) + "}");
}

TEST(PackInstall, CurseForgeRefusals) {
    struct Case {
        std::string project, version, error;
        bool switched_off = false;
    };
    // The first three texts come from parsing the ids; 4294967296 is one past the largest 32-bit
    // unsigned value. File 8 does not exist, and file 6 has a name the install refuses.
    const Case cases[] = {
        {"", "7", "cannot parse integer from empty string"},
        {"42", "4294967296", "number too large to fit in target type"},
        {"42", "-7", "invalid digit found in string"},
        {"42", "8", "version not found"},
        {"42", "6", "unexpected pack file"},  // named "pack.ZIP"
        {"42", "7", "CurseForge is switched off (Options)", true},
    };
    for (const Case& c : cases) {
        PackWorld w;
        CfPack cf;
        cf.serve(w, J{{"minecraft", {{"version", "1.20.1"}}}, {"name", "P"}}.dump());
        J bad = fx::cf_file(6);
        bad["fileName"] = "pack.ZIP";
        J pack = fx::cf_file(7);
        // This answer replaces the files list served by cf.serve, so the list holds the bad file 6
        // and pack file 7.
        w.mock.serve(fx::kCfProxy + "/mods/42/files", fx::json_reply(fx::cf_data({bad, fx::with(pack, "downloadUrl", kCfPackUrl)})));
        if (c.switched_off) w.settings.curseforge_enabled = false;
        auto installed = w.in_frame<PackResult>(
            [&](const PackEnv& env) { return install_curseforge_pack(env, c.project, c.version, std::nullopt); });
        ASSERT_FALSE(installed) << c.version;
        EXPECT_EQ(installed.error().text(), c.error);
        EXPECT_TRUE(w.instance_ids().empty());
    }
    PackWorld w;
    // A pack file without a download address is refused with the author's-restriction text, here
    // called outside a frame.
    J no_url = fx::without(fx::cf_file(7), "downloadUrl");
    w.mock.serve(fx::kCfProxy + "/mods/42/files", fx::json_reply(fx::cf_data({no_url})));
    auto installed = install_curseforge_pack(w.env(), "42", "7", std::nullopt);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), "The author does not allow downloads outside www.curseforge.com");
}

TEST(PackInstall, CancelWhileAFileDownloadsRemovesOnlyTheNewInstance) {
    PackWorld w;
    // An older instance that must survive the cancel.
    ASSERT_TRUE(new_instance(w.root.path(), "Older", "1.20.1", Loader::vanilla, std::nullopt, std::nullopt));
    auto gate = std::make_shared<test::Gate>();
    w.mock.serve("https://cdn.modrinth.com/a.jar", {.body = "mod", .gate = gate});
    w.serve_mr_pack(zip_of({{"modrinth.index.json",
                             J{{"name", "Pack"}, {"dependencies", {{"minecraft", "1.20.1"}}},
                               {"files", J::array({mr_file("mods/a.jar", "https://cdn.modrinth.com/a.jar", "mod")})}}.dump()},
                            {"overrides/config/a.txt", "A"}}));
    auto running = std::async(std::launch::async, [&] { return w.install_mr(); });
    ASSERT_TRUE(w.mock.wait_for_requests("https://cdn.modrinth.com/a.jar", 1));
    // Older plus the new pack instance exist while the jar download is held.
    EXPECT_EQ(w.instance_ids().size(), 2u);
    // A second install meanwhile is refused without touching the first.
    EXPECT_EQ(w.install_mr().error().text(), "Another installation is still running");
    cancel_pack_install(w.slot());
    // A second cancel on the same install is harmless.
    cancel_pack_install(w.slot());
    gate->open();
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "cancelled");
    // Only the older instance is left, but the archive stays in the cache.
    EXPECT_EQ(w.instance_ids(), std::vector<std::string>{"older"});
    EXPECT_EQ(std::distance(fs::directory_iterator(w.root / "instances"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(w.root / "cache/v1.mrpack"));
    EXPECT_FALSE(w.slot_signal.has_value());
    // The next install runs normally and reuses the cached archive.
    auto next = w.install_mr();
    ASSERT_TRUE(next) << next.error().text();
    // The next install reuses the cached archive: still only one request for it.
    EXPECT_EQ(w.mock.count(kPackUrl), 1u);
    EXPECT_EQ(w.instance_ids().size(), 2u);
}

// An install under way marks its instance with its own mark until it ends; a
// copy made meanwhile is no half-installed pack and survives the next start.
TEST(PackInstall, TheMarkStaysUntilTheInstallEndsAndIsNeverCopied) {
    PackWorld w;
    auto gate = std::make_shared<test::Gate>();
    w.mock.serve(kJarUrl, {.body = "mod", .gate = gate});
    w.serve_mr_pack(one_file_pack());
    auto running = std::async(std::launch::async, [&] { return w.install_mr(); });
    ASSERT_TRUE(w.mock.wait_for_requests(kJarUrl, 1));
    // The new instance's id is "pack", from the pack name "Pack".
    const fs::path mark = instance_dir(w.root.path(), "pack") / kUnfinishedInstallMark;
    const std::vector<std::string> words = words_of(test::read_text(mark));
    // The mark has four words, the first the installing process's id.
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0], std::to_string(getpid()));
    auto copy = duplicate_instance(w.root.path(), "pack");
    ASSERT_TRUE(copy) << copy.error().text();
    // A copy of the instance is not marked, so start-up will not remove it.
    EXPECT_FALSE(fs::exists(instance_dir(w.root.path(), copy->id) / kUnfinishedInstallMark));
    gate->open();
    ASSERT_TRUE(running.get());
    EXPECT_FALSE(fs::exists(mark));
    // With both marks gone, the start-up clean-up keeps the finished pack and its copy.
    remove_unfinished_installs(w.root.path());
    EXPECT_EQ(w.sorted_instance_ids(), (std::vector<std::string>{"pack", copy->id}));
}

// The installing pack's folder freed meanwhile (deleted through the launcher,
// or moved away by hand) and its id taken by an instance of the player's:
// neither the clean-up after a stop nor the one after the install's own
// failure touches the player's instance, and a file that still arrives never
// lands in it; the install fails "instance not found: <id>" unless stopped.
TEST(PackInstall, CleanUpsLeaveAnInstanceThatTookTheFreedId) {
    struct Case {
        const char* what;
        bool moved;
        bool cancel;
        const char* body;  // of the pack's one file; "bad" does not match its SHA-1
    };
    const Case cases[] = {
        {"deleted, then stopped", false, true, "mod"},   {"deleted, then failed", false, false, "bad"},
        {"deleted, file arrives", false, false, "mod"},  {"moved, then stopped", true, true, "mod"},
        {"moved, then failed", true, false, "bad"},      {"moved, file arrives", true, false, "mod"},
    };
    for (const Case& c : cases) {
        PackWorld w;
        auto gate = std::make_shared<test::Gate>();
        w.mock.serve(kJarUrl, {.body = c.body, .gate = gate});
        w.serve_mr_pack(one_file_pack());
        auto running = std::async(std::launch::async, [&] { return w.install_mr(); });
        ASSERT_TRUE(w.mock.wait_for_requests(kJarUrl, 1)) << c.what;
        // While the jar download is held, the pack's folder is either moved away or removed.
        if (c.moved)
            fs::rename(instance_dir(w.root.path(), "pack"), instance_dir(w.root.path(), "moved"));
        else
            ASSERT_TRUE(remove_instance(w.root.path(), "pack")) << c.what;
        // A new instance of the player's now takes the freed id "pack".
        auto players = create_instance(w.root.path(), "Pack", "1.20.1", "fabric");
        ASSERT_TRUE(players) << c.what;
        ASSERT_EQ(players->id, "pack") << c.what;
        const fs::path mods = instance_game_dir(w.root.path(), "pack") / "mods";
        fs::create_directories(mods);
        if (c.cancel) cancel_pack_install(w.slot());
        gate->open();
        EXPECT_EQ(test::error_text(running.get()), c.cancel ? "cancelled" : "instance not found: pack") << c.what;
        auto kept = load_instance(w.root.path(), "pack");
        EXPECT_TRUE(kept && *kept == *players) << c.what;
        // The jar that arrives afterwards is never written into the player's mods folder.
        EXPECT_EQ(test::listing_order(mods), std::vector<std::string>{}) << c.what;
    }
}

// The mark holds the installing process's id, its start in ticks since boot,
// the boot's id and the install's number. At start-up an instance whose
// installing process no longer runs is removed; one whose process still runs
// stays. An id alone does not name a process: a later process may have it,
// and this very process (in a container the launcher has the same low id at
// every start) has no install running yet.
TEST(PackInstall, StartUpRemovesTheInstallsOfProcessesThatNoLongerRun) {
    PackWorld w;
    // The child blocks reading this pipe until the parent closes its write end, so it runs for the
    // whole test.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();  // runs until its pipe closes
    if (child == 0) {
        close(gate[1]);
        char byte;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(gate[0]);
    // This child is reaped at once, so its id names no running process.
    const pid_t gone = fork();  // a child that has ended
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);

    // Each CreatedInstances makes a fresh mark, and two are never equal.
    const std::string own = CreatedInstances(w.root.path()).mark();
    EXPECT_NE(CreatedInstances(w.root.path()).mark(), own);  // every install has its own
    const std::vector<std::string> own_words = words_of(own);
    ASSERT_EQ(own_words.size(), 4u);
    const std::string& boot = own_words[2];
    // The child's start ticks read from /proc are what a matching mark must hold.
    auto started = stat_start_ticks(test::read_text("/proc/" + std::to_string(child) + "/stat"));
    ASSERT_TRUE(started);
    const std::string live = std::to_string(child);
    const std::string start = std::to_string(*started);
    struct Case {
        const char* name;
        std::optional<std::string> mark;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"Installing", live + " " + start + " " + boot + " 3", true},
        {"Older Launcher", live, true},  // a bare id (an older launcher's mark) of a running process
        {"Unmarked", std::nullopt, true},
        {"This Process", own, false},
        {"This Process Bare", std::to_string(getpid()), false},
        {"Id Taken Later", live + " " + std::to_string(*started - 1) + " " + boot + " 3", false},
        {"Earlier Boot", live + " " + start + " 00000000-0000-0000-0000-000000000000 3", false},
        {"Ended", std::to_string(gone) + " " + start + " " + boot + " 1", false},
        {"Ended Bare", std::to_string(gone), false},
        {"Garbled", "12x", false},
        {"Three Words", live + " " + start + " " + boot, false},
        {"Five Words", live + " " + start + " " + boot + " 3 3", false},
        {"Trailing Space", live + " " + start + " " + boot + " 3 ", false},
        {"Two Spaces", live + " " + start + "  " + boot + " 3", false},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        auto made = new_instance(w.root.path(), c.name, "1.20.1", Loader::vanilla, std::nullopt, std::nullopt);
        ASSERT_TRUE(made);
        ids.push_back(made->id);
        if (c.mark) test::write_text(instance_dir(w.root.path(), made->id) / kUnfinishedInstallMark, *c.mark);
    }
    // The clean-up's log on stderr is captured to check what it reports.
    testing::internal::CaptureStderr();
    remove_unfinished_installs(w.root.path());
    const std::string log = testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(fs::exists(instance_dir(w.root.path(), ids[i])), cases[i].kept) << cases[i].name;
        // Each removal is said in the log, and only a removal.
        const std::string line = "start-up: removed the unfinished pack install " + ids[i] + "\n";
        EXPECT_EQ(log.find(line) != std::string::npos, !cases[i].kept) << cases[i].name << "\n" << log;
    }
    // Closing the write end lets the running child read end-of-file and exit.
    close(gate[1]);
    waitpid(child, nullptr, 0);
}

// A stop after the files are in (here while the icon loads) still removes the
// new instance: its mark stays until the whole install ends.
TEST(PackInstall, AStopAfterTheFilesAreInStillRemovesTheInstance) {
    PackWorld w;
    const std::string icon = "https://cdn.modrinth.com/data/AABBCCDD/icon.png";
    auto gate = std::make_shared<test::Gate>();
    // The icon download is held so the stop comes after the pack's files are in.
    w.mock.serve(icon, {.body = test::png_bytes(), .gate = gate});
    w.mock.serve(kJarUrl, {.body = "mod"});
    w.serve_mr_pack(one_file_pack());
    auto running = std::async(std::launch::async, [&] {
        return w.in_frame<Instance>([&](const PackEnv& env) { return install_modrinth_pack(env, "P", "v1", icon); });
    });
    ASSERT_TRUE(w.mock.wait_for_requests(icon, 1));
    cancel_pack_install(w.slot());
    gate->open();
    EXPECT_EQ(running.get().error().text(), "cancelled");
    EXPECT_TRUE(w.instance_ids().empty());
    EXPECT_TRUE(fs::is_empty(w.root / "instances"));
}

TEST(PackInstall, ACancelledCurseForgeInstallKeepsItsArchive) {
    PackWorld w;
    CfPack cf;
    J f = fx::cf_file(50);
    f["modId"] = 5;
    f["fileLength"] = 3;
    // One 3-byte file whose hash matches the body "mod".
    f["hashes"] = fx::array({J{{"value", sha1_hex("mod")}, {"algo", 1}}});
    f["downloadUrl"] = "https://edge.forgecdn.net/files/5/mod.jar";
    cf.files.push_back(f);
    auto gate = std::make_shared<test::Gate>();
    w.mock.serve(f["downloadUrl"], {.body = "mod", .gate = gate});
    cf.serve(w, J{{"minecraft", {{"version", "1.20.1"}}}, {"name", "Cf"}, {"files", {{{"projectID", 5}, {"fileID", 50}}}}}.dump());
    auto install = [&] {
        return w.in_frame<PackResult>(
            [&](const PackEnv& env) { return install_curseforge_pack(env, "42", "7", std::nullopt); });
    };
    auto running = std::async(std::launch::async, install);
    ASSERT_TRUE(w.mock.wait_for_requests(f["downloadUrl"], 1));
    cancel_pack_install(w.slot());
    gate->open();
    EXPECT_EQ(running.get().error().text(), "cancelled");
    EXPECT_TRUE(w.instance_ids().empty());
    // The cancelled CurseForge install keeps its downloaded archive for the next try.
    EXPECT_TRUE(fs::exists(w.root / "cache/cf-7.zip"));
    auto next = install();
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(w.mock.count(kCfPackUrl), 1u);
    // The next install reuses it (one request) and removes it after succeeding.
    EXPECT_FALSE(fs::exists(w.root / "cache/cf-7.zip"));
}

TEST(PackInstall, FrameOutcomes) {
    PackWorld w;
    ASSERT_TRUE(new_instance(w.root.path(), "Older", "1.20.1", Loader::vanilla, std::nullopt, std::nullopt));
    using Body = PackBody<int>;
    auto make = [&](std::string_view name) {
        return new_instance(w.root.path(), name, "1.20.1", Loader::vanilla, std::nullopt, std::nullopt).value();
    };
    // Cancel with nothing running does nothing.
    cancel_pack_install(w.slot());
    EXPECT_FALSE(w.slot_signal.has_value());
    // A body that fails on its own keeps its text; the slot is free again at once.
    EXPECT_EQ(run_pack_frame<int>(w.slot(), w.root.path(),
                                  Body([](std::stop_token, CreatedInstances&) -> Result<int> { return fail("own"); }))
                  .error().text(), "own");
    // A stop during the body: the instances the body created go; those made
    // meanwhile by someone else stay, and so do older ones. An instance the
    // body removed itself is not touched again, nor is one the player
    // deleted, even when its id has been taken anew by someone else.
    auto stopped = run_pack_frame<int>(w.slot(), w.root.path(),
                                       Body([&](std::stop_token stop, CreatedInstances& created) -> Result<int> {
        // Only instances added to created count as the body's own.
        EXPECT_TRUE(created.add(make("Own")));
        (void)make("Made Meanwhile");
        EXPECT_TRUE(created.add(make("Removed")));
        EXPECT_TRUE(created.remove("removed"));
        // The id freed by the body's own removal is taken again by a new instance, which the stop
        // must leave.
        EXPECT_EQ(make("Removed").id, "removed");
        EXPECT_TRUE(created.add(make("Deleted")));
        EXPECT_TRUE(remove_instance(w.root.path(), "deleted"));
        // A player removal frees "deleted", which is then taken anew; the stop must not touch it.
        EXPECT_EQ(make("Deleted").id, "deleted");
        EXPECT_TRUE(created.add(make("Own Too")));
        cancel_pack_install(w.slot());
        // The stop was requested inside the body, so this check ends it with "cancelled".
        QM_TRY_STATUS(check_pack_stop(stop));
        return 1;
    }));
    EXPECT_EQ(stopped.error().text(), "cancelled");
    // "own" and "own-too" were removed; those made meanwhile, reused ids and the older one stay.
    EXPECT_EQ(w.sorted_instance_ids(), (std::vector<std::string>{"deleted", "made-meanwhile", "older", "removed"}));
    // Only a folder that still holds the record the body made is marked.
    auto replaced = run_pack_frame<int>(w.slot(), w.root.path(),
                                        Body([&](std::stop_token, CreatedInstances& created) -> Result<int> {
        Instance made = make("Replaced");
        EXPECT_TRUE(remove_instance(w.root.path(), made.id));
        // The same id now holds another instance's record, so adding the stale record is refused
        // and nothing is marked.
        EXPECT_EQ(create_instance(w.root.path(), "Replaced", "1.19", "vanilla").value().id, made.id);
        EXPECT_EQ(created.add(made).error().text(), "instance not found: the folder holds another instance");
        EXPECT_TRUE(created.ids().empty());
        return 2;
    }));
    EXPECT_EQ(replaced.value(), 2);
    EXPECT_FALSE(fs::exists(instance_dir(w.root.path(), "replaced") / kUnfinishedInstallMark));
    // A stop after the body's work has finished does not change the reply.
    auto finished = run_pack_frame<int>(w.slot(), w.root.path(),
                                        Body([&](std::stop_token, CreatedInstances& created) -> Result<int> {
        EXPECT_TRUE(created.add(make("Kept")));
        // The stop comes after the body's work, right before it returns.
        cancel_pack_install(w.slot());
        return 5;
    }));
    EXPECT_EQ(finished.value(), 5);
    EXPECT_TRUE(fs::exists(instance_dir(w.root.path(), "kept")));
    // A finished install keeps its instance and drops the mark.
    EXPECT_FALSE(fs::exists(instance_dir(w.root.path(), "kept") / kUnfinishedInstallMark));
}

TEST(PackInstall, ImportsPackFilesInPlace) {
    PackWorld w;
    // An archive holding both an index and a manifest, named .zip, is imported as a Modrinth pack.
    const std::string mrpack = zip_of({{"modrinth.index.json", J{{"name", "Own"}, {"dependencies", {{"minecraft", "1.20.1"}}}}.dump()},
                                       {"manifest.json", "{}"}});
    // An archive with only a manifest, named .mrpack, is imported as CurseForge: the contents, not
    // the extension, decide.
    const std::string cfpack = zip_of({{"manifest.json", J{{"minecraft", {{"version", "1.20.1"}}}, {"name", "Cf"}}.dump()}});
    test::write_text(w.root / "own.zip", mrpack);
    test::write_text(w.root / "cf.mrpack", cfpack);
    auto own = import_pack_file(w.env(), w.root / "own.zip");
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(own->instance.source, "mrpack");
    EXPECT_TRUE(own->manual.empty());
    // Importing leaves the source file unchanged.
    EXPECT_EQ(test::read_text(w.root / "own.zip"), mrpack);
    w.settings.curseforge_enabled = false;
    EXPECT_EQ(import_pack_file(w.env(), w.root / "cf.mrpack").error().text(), "CurseForge is switched off (Options)");
    w.settings.curseforge_enabled = true;
    auto cf = import_pack_file(w.env(), w.root / "cf.mrpack");
    ASSERT_TRUE(cf) << cf.error().text();
    EXPECT_EQ(cf->instance.source, "curseforge");
    // A pack with no manual files writes no missing-files record.
    EXPECT_FALSE(fs::exists(missing_files_path(w.root.path(), cf->instance.id)));
    EXPECT_EQ(test::read_text(w.root / "cf.mrpack"), cfpack);
    EXPECT_EQ(w.instance_ids().size(), 2u);
}

}  // namespace
}  // namespace quillomere
