// Game file installation: the plan (pure) and installs from loopback services.
#include "game/install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <atomic>
#include <mutex>

#include "base/digest.hpp"
#include "base/fsutil.hpp"
#include "mock_https.hpp"
#include "progress_recorder.hpp"
#include "no_hang.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::read_text;
using test::realdata_dir;
using test::TempDir;

// Parses the JSON and records a non-fatal failure showing both the text and the parse error. On
// failure it returns an empty VersionJson, so the test carries on and its later checks fail on
// that empty version.
VersionJson version(std::string_view json) {
    auto v = parse_version_json(json);
    EXPECT_TRUE(v) << json << (v ? "" : v.error().text());
    return v ? *v : VersionJson{};
}

// The client jar's job comes after the library jobs. A library whose URL is empty stays in
// `libraries` but gets no job, so two libraries give two jobs: "b.jar", then the client at
// /r/versions/v1/v1.jar with size 3 and sha1 "ab".
TEST(GameFilePlan, ClientJarLastAndEmptyUrlsDropped) {
    auto plan = plan_game_files("/r", version(R"({"id":"v1","downloads":{"client":{"url":"https://h/c.jar","size":3,"sha1":"ab"}},
        "libraries":[{"name":"a:b:1","downloads":{"artifact":{"path":"a/b.jar","url":"https://h/b.jar"}}},
                     {"name":"a:empty:1","downloads":{"artifact":{"path":"a/e.jar","url":""}}}]})"));
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->libraries.size(), 2u);  // the file without URL stays in the list
    ASSERT_EQ(plan->library_jobs.size(), 2u);
    EXPECT_EQ(plan->library_jobs[0].url, "https://h/b.jar");
    EXPECT_EQ(plan->library_jobs[1].dest, fs::path("/r/versions/v1/v1.jar"));
    EXPECT_EQ(plan->library_jobs[1].size, 3u);
    EXPECT_EQ(plan->library_jobs[1].sha1, "ab");

    // A "client" entry with no URL still passes the "no client download" check; it simply adds no
    // job.
    auto no_client_url = plan_game_files("/r", version(R"({"id":"v1","downloads":{"client":{}}})"));
    ASSERT_TRUE(no_client_url);
    EXPECT_TRUE(no_client_url->library_jobs.empty());
}

// Each of these texts is rejected while planning, before any request. The error text must match
// exactly: a missing client, an id that is empty or climbs out with "..", and a maven name without
// its colon-separated parts.
TEST(GameFilePlan, FailuresBeforeAnyDownload) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":"v"})", "no client download"},
        {R"({"id":"v","downloads":{}})", "no client download"},
        {R"({"id":"../v","downloads":{"client":{"url":"u"}}})", "bad version id"},
        {R"({"id":"","downloads":{"client":{"url":"u"}}})", "bad version id"},
        {R"({"id":"v","downloads":{"client":{"url":"u"}},"libraries":[{"name":"x"}]})", "bad maven name x"},
    };
    for (const auto& [json, error] : cases) {
        auto plan = plan_game_files("/r", version(json));
        ASSERT_FALSE(plan) << json;
        EXPECT_EQ(plan.error().text(), error);
    }
}

// Within "objects" a repeated name is allowed and the later entry wins, while a repeated top-level
// field is an error. Errors are matched by substring, so only the quoted words are fixed.
TEST(AssetIndexRead, StrictAndMapLike) {
    auto index = parse_asset_index(R"({"objects":{"a":{"hash":"1","size":1},"a":{"hash":"2","size":2}},"virtual":true})");
    ASSERT_TRUE(index) << index.error().text();
    EXPECT_EQ(index->objects.at("a").hash, "2");  // a repeated name: the later entry wins
    EXPECT_TRUE(index->is_virtual);
    EXPECT_FALSE(index->map_to_resources);
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "missing field `objects`"},
        {R"({"objects":{"a":{"size":1}}})", "missing field `hash`"},
        {R"({"objects":{"a":{"hash":"h"}}})", "missing field `size`"},
        {R"({"objects":{},"virtual":1})", "invalid type"},
        {R"({"objects":{},"objects":{}})", "duplicate field `objects`"},
    };
    for (const auto& [json, error] : cases) {
        auto bad = parse_asset_index(json);
        ASSERT_FALSE(bad) << json;
        EXPECT_NE(bad.error().text().find(error), std::string::npos) << bad.error().text();
    }
}

// The index reader takes a quick path for indexes as published and the
// general reader for anything else: both must give the same index or the
// same error for every text.
TEST(AssetIndexRead, QuickPathAgreesWithTheGeneralReader) {
    // The reference reader goes through the generic JSON tree and read_json; parse_asset_index
    // must give the same result for every text.
    auto general = [](std::string_view text) -> Result<AssetIndex> {
        QM_TRY(JsonValue v, parse_json(text));
        AssetIndex out;
        QM_TRY_STATUS(read_json(v, out));
        return out;
    };
    auto same = [&](std::string_view text) {
        SCOPED_TRACE(std::string(text.substr(0, 120)));
        auto quick = parse_asset_index(text);
        auto slow = general(text);
        // If only one side failed, the message shows that side's error.
        ASSERT_EQ(quick.has_value(), slow.has_value()) << (quick ? slow.error().text() : quick.error().text());
        if (!slow) {
            EXPECT_EQ(quick.error().text(), slow.error().text());
            return;
        }
        EXPECT_EQ(quick->is_virtual, slow->is_virtual);
        EXPECT_EQ(quick->map_to_resources, slow->map_to_resources);
        ASSERT_EQ(quick->objects.size(), slow->objects.size());
        // Walks both maps in step, so both must hold the same names in the same iteration order,
        // not just the same set of names.
        for (auto a = quick->objects.begin(), b = slow->objects.begin(); a != quick->objects.end(); ++a, ++b) {
            EXPECT_EQ(a->first, b->first);
            EXPECT_EQ(a->second.hash, b->second.hash);
            EXPECT_EQ(a->second.size, b->second.size);
        }
    };
    // These texts cover whitespace and key order, repeated names and fields, escapes and raw UTF-8
    // bytes, unknown nested fields, numbers at and one past the 64-bit limit, fractions,
    // exponents, negative zero, leading zeros, wrong types, trailing text or commas, truncation, a
    // leading byte-order mark and the empty text.
    const char* texts[] = {
        R"({"objects":{}})",
        " {\n \"objects\" : {\r\n\t\"a/b.ogg\" : { \"size\" : 0 , \"hash\" : \"h\" } } ,\"virtual\":false } \n",
        R"({"map_to_resources":true,"objects":{"z":{"hash":"1","size":1},"a":{"hash":"2","size":2},"m":{"hash":"3","size":3}}})",
        R"({"objects":{"a":{"hash":"1","size":1},"b":{"hash":"1","size":1},"a":{"hash":"2","size":2}}})",
        R"({"objects":{"a\/b":{"hash":"1","size":1},"aé":{"hash":"2","size":2}}})",
        "{\"objects\":{\"caf\xc3\xa9\":{\"hash\":\"1\",\"size\":1}}}",
        R"({"objects":{"a":{"hash":"1","size":1,"extra":[1,{"x":null}]}}})",
        R"({"objects":{"a":{"hash":"1","size":18446744073709551615}}})",
        R"({"objects":{"a":{"hash":"1","size":18446744073709551616}}})",
        R"({"objects":{"a":{"hash":"1","size":1.0}}})",
        R"({"objects":{"a":{"hash":"1","size":1e3}}})",
        R"({"objects":{"a":{"hash":"1","size":-0}}})",
        R"({"objects":{"a":{"hash":"1","size":01}}})",
        R"({"objects":{"a":{"hash":"1","size":1,"size":2}}})",
        R"({"objects":{"a":{"hash":1,"size":1}}})",
        R"({"objects":{"a":{}}})",
        R"({"objects":[]})",
        R"({"objects":{},"virtual":null})",
        R"({"objects":{},"virtual":true,"virtual":true})",
        R"({"objects":{},"other":1})",
        R"({"objects":{"a":{"hash":"1","size":1}}} x)",
        R"({"objects":{"a":{"hash":"1","size":1},}})",
        R"({"objects":{"a":{"hash":"1","size":1})",
        "\xef\xbb\xbf{\"objects\":{}}",
        "",
    };
    for (const char* text : texts) same(text);
    // The published indexes are compared only when a real-data folder is configured.
    if (!realdata_dir().empty())
        for (const char* file : {"5.json", "1.18.json", "legacy.json"}) {
            auto text = read_file(realdata_dir() / "mojang" / "assets" / "indexes" / file);
            ASSERT_TRUE(text) << file;
            same(*text);
        }
}

// Skips the test without real data. An `objects` or `jobs` value of 0 means the count is not
// checked, as for "1.18.json".
TEST(AssetIndexRead, RealIndexes) {
    QM_REQUIRE_REALDATA();
    struct Case {
        const char* file;
        std::size_t objects;
        bool is_virtual, map_to_resources;
        std::size_t jobs;  // one per asset, shared objects included (0: not checked)
    };
    // The legacy index is the only virtual one. It expects 1120 jobs, one per name, even where
    // names share an object.
    for (const Case& c : {Case{"5.json", 3589, false, false, 3589}, Case{"1.18.json", 0, false, false, 0},
                          Case{"legacy.json", 0, true, false, 1120}}) {
        auto text = read_file(realdata_dir() / "mojang" / "assets" / "indexes" / c.file);
        ASSERT_TRUE(text);
        auto index = parse_asset_index(*text);
        ASSERT_TRUE(index) << c.file << ": " << index.error().text();
        if (c.objects) {
            EXPECT_EQ(index->objects.size(), c.objects) << c.file;
        }
        EXPECT_EQ(index->is_virtual, c.is_virtual) << c.file;
        EXPECT_EQ(index->map_to_resources, c.map_to_resources) << c.file;
        auto jobs = asset_object_jobs("/r", *index);
        ASSERT_TRUE(jobs) << c.file;
        if (c.jobs) EXPECT_EQ(jobs->size(), c.jobs) << c.file;
    }
}

// A hash is used exactly as written. Its first two characters, "AB" here, name the folder in both
// the URL and the path under assets/objects. Two names with the same hash give two jobs with one
// destination.
TEST(AssetObjectJobs, HashRulesAndSharedFiles) {
    std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
    AssetIndex index;
    index.objects["a.ogg"] = {upper, 7};
    index.objects["b.ogg"] = {upper, 7};
    auto jobs = asset_object_jobs("/r", index);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 2u);  // one job per name; the batch fetches their file once
    EXPECT_EQ((*jobs)[1].dest, (*jobs)[0].dest);
    EXPECT_EQ((*jobs)[0].url, "https://resources.download.minecraft.net/AB/" + upper);
    EXPECT_EQ((*jobs)[0].dest, fs::path("/r/assets/objects/AB") / upper);
    EXPECT_EQ((*jobs)[0].sha1, upper);
    EXPECT_EQ((*jobs)[0].size, 7u);
    // Rejected hashes: 39 and 41 characters, 40 characters ending in the non-hex 'g', and the
    // empty string. Each fails with "bad asset hash".
    for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a') + "g", std::string()}) {
        AssetIndex b;
        b.objects["x"] = {bad, 1};
        auto r = asset_object_jobs("/r", b);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "bad asset hash");
    }
}


// ---- installs from the loopback services ------------------------------------------

using RecordingSink = test::ProgressRecorder;
using test::open_throttle;

// Base URLs of the public hosts; the mock answers them over loopback.
const std::string kLib = "https://libraries.minecraft.net/";
const std::string kRes = "https://resources.download.minecraft.net/";
const std::string kMeta = "https://piston-meta.mojang.com/";
const std::string kData = "https://piston-data.mojang.com/";

// A small version on the mock: two libraries (one with a natives file), the
// client jar and an asset index of three names over two objects.
struct SyntheticVersion {
    // The listed sizes in json() match these bodies: "class jar a" is 11 bytes, "client jar bytes"
    // 16, "sound one" 9 and "texture two" 11.
    std::string lib_a = "class jar a", natives = "natives jar", client = "client jar bytes";
    std::string obj1 = "sound one", obj2 = "texture two";
    std::string index_text;
    std::string index_url = kMeta + "v1/packages/idx/mini.json";

    // `index_flags` is spliced in before the closing brace, for example `,"virtual":true`. Two of
    // the three names share obj1's hash, so only two objects are served.
    SyntheticVersion(MockHttps& mock, std::string_view index_flags = "") {
        std::string h1 = sha1_hex(obj1), h2 = sha1_hex(obj2);
        index_text = R"({"objects":{"minecraft/sounds/one.ogg":{"hash":")" + h1 + R"(","size":9},)" +
                     R"("icons/one_again.ogg":{"hash":")" + h1 + R"(","size":9},)" +
                     R"("minecraft/textures/two.png":{"hash":")" + h2 + R"(","size":11}})" + std::string(index_flags) + "}";
        mock.serve(kLib + "a/a/1/a-1.jar", {.body = lib_a});
        mock.serve(kLib + "n/n/1/n-1-natives-linux.jar", {.body = natives});
        mock.serve(kData + "client.jar", {.body = client});
        mock.serve(index_url, {.body = index_text});
        mock.serve(kRes + h1.substr(0, 2) + "/" + h1, {.body = obj1});
        mock.serve(kRes + h2.substr(0, 2) + "/" + h2, {.body = obj2});
    }

    // The third library has an empty URL, so it is listed but never fetched. The asset index's
    // sha1 and size are computed from index_text, so its download passes verification unless the
    // body is swapped.
    std::string json(std::string_view id = "mini") const {
        return R"({"id":")" + std::string(id) + R"(","libraries":[
            {"name":"a:a:1","downloads":{"artifact":{"path":"a/a/1/a-1.jar","url":")" + kLib + R"(a/a/1/a-1.jar","size":11,"sha1":")" + sha1_hex(lib_a) + R"("}}},
            {"name":"n:n:1","natives":{"linux":"natives-linux"},"downloads":{"classifiers":{"natives-linux":
                {"path":"n/n/1/n-1-natives-linux.jar","url":")" + kLib + R"(n/n/1/n-1-natives-linux.jar","sha1":")" + sha1_hex(natives) + R"("}}}},
            {"name":"e:e:1","downloads":{"artifact":{"path":"e/e/1/e-1.jar","url":""}}}],
          "downloads":{"client":{"url":")" + kData + R"(client.jar","size":16,"sha1":")" + sha1_hex(client) + R"("}},
          "assetIndex":{"id":"mini","url":")" + index_url + R"(","sha1":")" + sha1_hex(index_text) + R"(","size":)" +
               std::to_string(index_text.size()) + "}}";
    }
};

// Each test gets its own temporary folder, mock server, event recorder and throttle.
struct InstallFixture : ::testing::Test {
    TempDir tmp;
    MockHttps mock;
    HttpClient client = mock.client();
    RecordingSink events;
    ProgressThrottle throttle = open_throttle();

    fs::path root() const { return tmp / "data"; }
    fs::path game() const { return tmp / "data" / "instances" / "x" / "minecraft"; }
    // Installs into game() with `root()` as the shared data folder, four downloads at a time
    // unless told otherwise.
    Result<std::vector<LibraryFile>> install(const VersionJson& v, std::uint8_t parallel = 4) {
        return install_game_files(game(), parallel, root(), client, v, events, {}, &throttle);
    }
    // Counts only requests for asset objects, ignoring libraries, the client and the index.
    std::size_t resource_requests() const {
        std::size_t n = 0;
        for (const auto& r : mock.requests()) n += r.host == "resources.download.minecraft.net";
        return n;
    }
};

// One download at a time gives a fixed event order. Libraries count 3 jobs: "a", the natives jar
// and the client, with "e" dropped. Assets jump from 0/3 to 2/3 because one fetched object serves
// two names.
TEST_F(InstallFixture, InstallsEveryFileThenOnlyChecks) {
    SyntheticVersion sv(mock);
    auto libs = install(version(sv.json()), 1);  // one at a time: a fixed event sequence
    ASSERT_TRUE(libs) << libs.error().text();
    // All three libraries come back, including "e" with no download; the second entry is the
    // natives jar.
    ASSERT_EQ(libs->size(), 3u);
    EXPECT_TRUE((*libs)[1].native);
    EXPECT_EQ((*libs)[2].download.url, "");  // listed, never fetched

    EXPECT_EQ(read_text(root() / "libraries/a/a/1/a-1.jar"), sv.lib_a);
    EXPECT_EQ(read_text(root() / "libraries/n/n/1/n-1-natives-linux.jar"), sv.natives);
    EXPECT_EQ(read_text(root() / "versions/mini/mini.jar"), sv.client);
    EXPECT_EQ(read_text(root() / "assets/indexes/mini.json"), sv.index_text);
    for (const std::string* obj : {&sv.obj1, &sv.obj2}) {
        std::string h = sha1_hex(*obj);
        EXPECT_EQ(*file_sha1(root() / "assets/objects" / h.substr(0, 2) / h), h);
    }
    // The empty-URL library leaves no folder. With no flags in the index, nothing is copied by
    // name.
    EXPECT_FALSE(fs::exists(root() / "libraries/e"));
    EXPECT_FALSE(fs::exists(root() / "assets/virtual"));
    EXPECT_FALSE(fs::exists(game() / "resources"));
    // Two names share one object: it is fetched once and counted for both.
    EXPECT_EQ(resource_requests(), 2u);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"libraries 0/3", "libraries 0/3", "libraries 1/3", "libraries 2/3",
                                                       "libraries 3/3", "assets 0/3", "assets 0/3", "assets 2/3",
                                                       "assets 3/3"}));

    // A second install finds every file verified, makes no request and reports only the start and
    // end of each phase.
    const std::size_t before = mock.requests().size();
    auto again = install(version(sv.json()));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(mock.requests().size(), before);
    EXPECT_EQ(events.take(),
              (std::vector<std::string>{"libraries 0/3", "libraries 3/3", "assets 0/3", "assets 3/3"}));
}

// The second hash holds 'g', so the index parses but its objects are rejected before any object
// request.
TEST_F(InstallFixture, BadAssetHashFailsBeforeAnyObjectRequest) {
    SyntheticVersion sv(mock);
    std::string bad_index = R"({"objects":{"a":{"hash":"0123456789012345678901234567890123456789","size":1},)"
                            R"("b":{"hash":"012345678901234567890123456789012345678g","size":1}}})";
    mock.serve(sv.index_url, {.body = bad_index});
    std::string json = sv.json();
    // Swaps the 40-character sha1 so the bad index passes its own download check.
    json.replace(json.find(sha1_hex(sv.index_text)), 40, sha1_hex(bad_index));
    // Replaces `"size":N`; the 7 is the length of `"size":`.
    json.replace(json.find("\"size\":" + std::to_string(sv.index_text.size())), 7 + std::to_string(sv.index_text.size()).size(),
                 "\"size\":" + std::to_string(bad_index.size()));
    auto r = install(version(json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "bad asset hash");
    EXPECT_EQ(resource_requests(), 0u);
    // The index and the client jar are already written when the hash check fails, so they are
    // fetched before the asset objects are planned.
    EXPECT_TRUE(fs::exists(root() / "assets/indexes/mini.json"));
    EXPECT_TRUE(fs::exists(root() / "versions/mini/mini.jar"));
}

// A missing client fails before any event or request. Without an asset index, the install ends
// after the libraries phase.
TEST_F(InstallFixture, StopsEarlyWithoutClientOrAssetIndex) {
    SyntheticVersion sv(mock);
    auto no_client = install(version(R"({"id":"mini","downloads":{}})"));
    ASSERT_FALSE(no_client);
    EXPECT_EQ(no_client.error().text(), "no client download");
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(mock.requests().empty());

    auto v = version(sv.json());
    v.assetIndex.reset();
    ASSERT_TRUE(install(v));
    auto seen = events.take();
    EXPECT_EQ(seen.back(), "libraries 3/3");
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto& e) { return e.starts_with("assets"); }), 0);

    // A client with an empty URL and no libraries gives a libraries phase of 0/0 and nothing else.
    auto empty = version(R"({"id":"e","downloads":{"client":{"url":""}}})");
    ASSERT_TRUE(install(empty));
    EXPECT_EQ(events.take(), (std::vector<std::string>{"libraries 0/0", "libraries 0/0"}));

    // The asset index id is checked before anything is written under its name.
    auto bad_id = version(sv.json());
    bad_id.assetIndex->id = ".hidden";
    auto r = install(bad_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "bad asset id");
}

// When both flags are set, map_to_resources wins and nothing goes to assets/virtual.
TEST_F(InstallFixture, CopiesByNameForVirtualAndResourceIndexes) {
    struct Case {
        const char* flags;
        bool in_virtual, in_resources;
    };
    for (const Case& c : {Case{R"(,"virtual":true)", true, false}, Case{R"(,"map_to_resources":true)", false, true},
                          Case{R"(,"virtual":true,"map_to_resources":true)", false, true}}) {
        TempDir t;
        MockHttps m;
        SyntheticVersion sv(m, c.flags);
        fs::path root = t / "data", game = t / "game";
        // A file already at a destination stays as it is.
        test::write_text((c.in_virtual ? root / "assets/virtual/mini" : game / "resources") / "icons/one_again.ogg",
                         "mine");
        // A player's file named like the old fixed temporary name is not another asset's scratch file.
        test::write_text((c.in_virtual ? root / "assets/virtual/mini" : game / "resources") /
                             "minecraft/textures/two.png.tmp",
                         "player's");
        auto r = install_game_files(game, 2, root, m.client(), version(sv.json()), events, {}, &throttle);
        ASSERT_TRUE(r) << c.flags << ": " << r.error().text();
        fs::path target = c.in_virtual ? root / "assets/virtual/mini" : game / "resources";
        EXPECT_EQ(read_text(target / "minecraft/sounds/one.ogg"), sv.obj1) << c.flags;
        EXPECT_EQ(read_text(target / "minecraft/textures/two.png"), sv.obj2) << c.flags;
        EXPECT_EQ(read_text(target / "icons/one_again.ogg"), "mine") << c.flags;
        EXPECT_EQ(read_text(target / "minecraft/textures/two.png.tmp"), "player's") << c.flags;
        EXPECT_EQ(fs::exists(root / "assets/virtual"), c.in_virtual) << c.flags;
        EXPECT_EQ(fs::exists(game / "resources/minecraft"), c.in_resources) << c.flags;
        // The by-name copy leaves no scratch files beside its target.
        EXPECT_TRUE(temp_files_of(target / "minecraft/sounds/one.ogg.tmp").empty());
    }
}

// An empty object counts as present by its size alone; a pipe standing in
// its place fails the copy by name instead of hanging the install.
TEST_F(InstallFixture, APipeInAnEmptyObjectsPlaceIsNotWaitedFor) {
    // The hash of the empty text. An object of size 0 counts as present without being read, so a
    // FIFO at its path would block any reader. without_hanging turns such a hang into a test
    // failure.
    const std::string h = sha1_hex("");
    const std::string index = R"({"virtual":true,"objects":{"empty.txt":{"hash":")" + h + R"(","size":0}}})";
    mock.serve(kMeta + "i.json", {.body = index});
    fs::create_directories(root() / "assets/objects" / h.substr(0, 2));
    ASSERT_EQ(::mkfifo((root() / "assets/objects" / h.substr(0, 2) / h).c_str(), 0600), 0);
    auto v = version(R"({"id":"v","downloads":{"client":{"url":""}},"assetIndex":{"id":"i","url":")" + kMeta + R"(i.json"}})");
    auto r = test::without_hanging("install", [&] { return install(v); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kNotARegularFile);
    // The failed copy leaves nothing at the by-name path.
    EXPECT_FALSE(fs::exists(root() / "assets/virtual/i/empty.txt"));
}

// Objects are fetched and stored before names are checked. The climbing name then fails, the
// stored object stays, and nothing is written outside the virtual folder.
TEST_F(InstallFixture, AssetNameClimbingOutFailsAfterTheObjects) {
    std::string obj = "x";
    std::string h = sha1_hex(obj);
    std::string index = R"({"virtual":true,"objects":{"../../escape.txt":{"hash":")" + h + R"(","size":1}}})";
    mock.serve(kMeta + "i.json", {.body = index});
    mock.serve(kRes + h.substr(0, 2) + "/" + h, {.body = obj});
    auto v = version(R"({"id":"v","downloads":{"client":{"url":""}},"assetIndex":{"id":"i","url":")" + kMeta + R"(i.json"}})");
    auto r = install(v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "unsafe path: ../../escape.txt");
    EXPECT_TRUE(fs::exists(root() / "assets/objects" / h.substr(0, 2) / h));
    EXPECT_FALSE(fs::exists(root() / "assets/escape.txt"));
}

// The upper-case hash is used unchanged in both the request URL and the object path, so the object
// lives under its upper-case name.
TEST_F(InstallFixture, UpperCaseHashIsUsedAsWritten) {
    std::string obj = "upper";
    std::string h = sha1_hex(obj);
    std::string up = h;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string index = R"({"objects":{"u":{"hash":")" + up + R"(","size":5}}})";
    mock.serve(kMeta + "i.json", {.body = index});
    mock.serve(kRes + up.substr(0, 2) + "/" + up, {.body = obj});
    auto v = version(R"({"id":"v","downloads":{"client":{"url":""}},"assetIndex":{"id":"i","url":")" + kMeta + R"(i.json"}})");
    ASSERT_TRUE(install(v));
    EXPECT_EQ(read_text(root() / "assets/objects" / up.substr(0, 2) / up), obj);
}

// The client's body no longer matches its sha1, so its download fails. The install stops before
// any asset request and leaves no client jar behind.
TEST_F(InstallFixture, DownloadFailureEndsTheInstall) {
    SyntheticVersion sv(mock);
    mock.serve(kData + "client.jar", {.body = "tampered client"});
    auto r = install(version(sv.json()));
    ASSERT_FALSE(r);
    EXPECT_EQ(resource_requests(), 0u);
    EXPECT_FALSE(fs::exists(root() / "versions/mini/mini.jar"));
}

}  // namespace
}  // namespace quillomere
