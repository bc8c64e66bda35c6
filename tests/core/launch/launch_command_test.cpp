// The command line (memory, words, fallbacks, placeholders, class path, the
// real version files) and the session of a launch (cache, refresh, refusals).
#include "launch/launch_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account_mocks.hpp"
#include "accounts/stored.hpp"
#include "base/fsutil.hpp"
#include "game/install.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::realdata_dir;
using test::Reply;
using test::SignInMock;
using test::TempDir;
using Strings = std::vector<std::string>;

// Fixed root for the command-line tests. Nothing is written there, so every expected path below is
// plain text built from it; for example, libraries are expected under /data/libraries.
const fs::path kRoot = "/data";
// The session every command line is built for. Its name, uuid and token reappear as the values of
// auth_player_name, auth_uuid and auth_access_token in the expected words.
const Session kSession{.name = "Steve", .uuid = "u-1", .access_token = "tok"};

// Parses a version file for a test. A parse error is reported as a failure with its text, but a
// default VersionJson is still returned so the test goes on and fails on its own comparisons.
VersionJson version(std::string_view json) {
    auto v = parse_version_json(json);
    EXPECT_TRUE(v) << json << (v ? "" : v.error().text());
    return v ? *v : VersionJson{};
}

// Builds one library entry under the root's libraries folder. The classpath and native flags are
// independent, so a file can be on the class path, a native archive, both, or neither.
LibraryFile lib(std::string path, bool classpath, bool native) {
    LibraryFile f;
    f.download.dest = kRoot / "libraries" / path;
    f.classpath = classpath;
    f.native = native;
    return f;
}

// Wraps a parsed version with fixed instance folders and a Java path. These are the folders the
// expected strings spell out, such as -Djava.library.path=/data/instances/x/natives.
Prepared prepared(std::string_view json, std::vector<LibraryFile> libs = {}) {
    return Prepared{.version = version(json),
                    .game_dir = kRoot / "instances/x/minecraft",
                    .libraries = std::move(libs),
                    .natives_dir = kRoot / "instances/x/natives",
                    .java = "/usr/bin/java"};
}

// Runs launch_arguments with the shared root and session. An error becomes a test failure plus an
// empty list, so the caller's comparison still shows what was missing.
Strings args_of(const Prepared& p, const Settings& settings = {}, const Instance& instance = {}) {
    auto args = launch_arguments(kRoot, settings, instance, p, kSession);
    EXPECT_TRUE(args) << (args ? "" : args.error().text());
    return args ? *args : Strings{};
}

TEST(LaunchCommandLine, MemoryWords) {
    struct Case {
        std::uint32_t m;
        Strings want;
    };
    // The minimum heap is a quarter of the maximum, kept at 256 at least but never above the
    // maximum. So 1027/4 rounds down under the floor to 256, 1028/4 gives 257, 200 stays 200, and
    // the largest 32-bit value gives 1073741823 without overflow.
    const Case cases[] = {
        {4096, {"-Xmx4096M", "-Xms1024M"}},
        {512, {"-Xmx512M", "-Xms256M"}},
        {1027, {"-Xmx1027M", "-Xms256M"}},
        {1024, {"-Xmx1024M", "-Xms256M"}},
        {1028, {"-Xmx1028M", "-Xms257M"}},
        {200, {"-Xmx200M", "-Xms200M"}},  // never above the maximum
        {4294967295u, {"-Xmx4294967295M", "-Xms1073741823M"}},
    };
    for (const Case& c : cases) EXPECT_EQ(memory_arguments(c.m), c.want) << c.m;

    // The instance's value wins over the settings' default.
    Settings settings;
    // With no instance value the settings' 3000 is used. A quarter is 750, above the 256 floor.
    // The empty arguments object adds no version words, so only the memory words and the main
    // class remain.
    settings.default_memory_mb = 3000;
    Instance instance;
    auto p = prepared(R"({"id":"v","mainClass":"M","arguments":{}})");
    EXPECT_EQ(args_of(p, settings, instance), (Strings{"-Xmx3000M", "-Xms750M", "M"}));
    // Memory set on the instance replaces the 3000 default entirely, giving 512 and its floor of
    // 256.
    instance.memory_mb = 512;
    EXPECT_EQ(args_of(p, settings, instance), (Strings{"-Xmx512M", "-Xms256M", "M"}));
}

TEST(LaunchCommandLine, PlayerWordsSettingsFirstSplitAtUnicodeSpace) {
    Settings settings;
    settings.default_memory_mb = 1024;
    auto p = prepared(R"({"id":"v","mainClass":"M","arguments":{}})");
    struct Case {
        std::string extra;
        std::optional<std::string> instance;
        Strings words;
    };
    // Settings words come before instance words. Tabs, newlines, no-break, em and ideographic
    // spaces all separate words, runs of them yield no empty words, and placeholders are
    // substituted in the player's words, so ${version_name} becomes v. Accented letters inside a
    // word stay intact.
    const Case cases[] = {
        {"-Da=1  -Db=2", "-Dc=3", {"-Da=1", "-Db=2", "-Dc=3"}},
        {"\t-Da=1\n", std::nullopt, {"-Da=1"}},
        {"-Da=1\u00A0-Db=2\u3000", " \u2003-Dc=${version_name} ", {"-Da=1", "-Db=2", "-Dc=v"}},
        {"", "", {}},
        {"-Dé=ü", std::nullopt, {"-Dé=ü"}},
    };
    for (const Case& c : cases) {
        settings.extra_jvm_args = c.extra;
        // A new Instance each pass keeps one case's jvm_args from leaking into the next. An absent
        // value and an empty string both add nothing.
        Instance instance;
        instance.jvm_args = c.instance;
        // Player words are expected right after the two memory words and before the main class.
        Strings want = {"-Xmx1024M", "-Xms256M"};
        want.insert(want.end(), c.words.begin(), c.words.end());
        want.push_back("M");
        EXPECT_EQ(args_of(p, settings, instance), want) << c.extra;
    }
}

TEST(LaunchCommandLine, FallbacksAndLegacyArguments) {
    Settings settings;
    settings.default_memory_mb = 1024;
    settings.extra_jvm_args = "-Dx=1";
    const std::vector<LibraryFile> libs = {lib("a.jar", true, false), lib("n.jar", false, true)};
    // Only the library flagged for the class path appears, followed by the client jar at
    // versions/<id>/<id>.jar, joined with a colon. The natives-only n.jar is absent.
    const std::string cp = "/data/libraries/a.jar:/data/versions/v/v.jar";

    // No argument lists: the library-path and class-path words after the
    // player's, then the main class, then the legacy string's words.
    auto legacy = prepared(R"({"id":"v","mainClass":"net.M","type":"old",
        "minecraftArguments":"--username ${auth_player_name}  --gameDir ${game_directory}\t--x ${unknown} --t ${version_type}"})",
                           libs);
    // With no argument lists, the fallback library-path and -cp words follow the player's words.
    // The legacy string is split at runs of spaces and tabs. Known placeholders are replaced,
    // ${unknown} stays literal, and version_type takes the version's type field.
    EXPECT_EQ(args_of(legacy, settings),
              (Strings{"-Xmx1024M", "-Xms256M", "-Dx=1", "-Djava.library.path=/data/instances/x/natives", "-cp", cp,
                       "net.M", "--username", "Steve", "--gameDir", "/data/instances/x/minecraft", "--x", "${unknown}",
                       "--t", "old"}));

    // Argument lists without a jvm list: no version JVM words at all.
    auto no_jvm = prepared(R"({"id":"v","mainClass":"M","arguments":{"game":["--a"]},"minecraftArguments":"--ignored"})",
                           libs);
    // Once an arguments object exists, minecraftArguments is ignored. With no jvm list there are
    // no library-path or -cp words at all, only the game list after the main class.
    EXPECT_EQ(args_of(no_jvm, settings), (Strings{"-Xmx1024M", "-Xms256M", "-Dx=1", "M", "--a"}));

    // Neither: only the fallbacks and the main class (an empty one stays an argument).
    auto bare = prepared(R"({"id":"v","mainClass":""})", libs);
    // Seven words: two memory words, the player's -Dx=1, the library path, -cp with its class
    // path, and the empty main class kept as its own argument.
    EXPECT_EQ(args_of(bare, settings).size(), 7u);
    EXPECT_EQ(args_of(bare, settings).back(), "");
}

TEST(LaunchCommandLine, PlaceholdersAndAssets) {
    // The class path is passed in as text (here CP) rather than computed, so the table can be
    // checked apart from any libraries.
    const Placeholders table = placeholder_table(
        kRoot, prepared(R"({"id":"1.x","type":"snapshot"})"), kSession, "CP");
    // The table keeps insertion order, which this name list pins down. The order matters because
    // substitution walks the table pair by pair.
    Strings names;
    for (const auto& [name, value] : table) names.push_back(name);
    EXPECT_EQ(names, (Strings{"auth_player_name", "version_name", "game_directory", "assets_root", "game_assets",
                              "assets_index_name", "auth_uuid", "auth_access_token", "auth_xuid", "clientid",
                              "user_type", "user_properties", "version_type", "natives_directory", "launcher_name",
                              "launcher_version", "classpath", "classpath_separator", "library_directory"}));
    struct Case {
        const char* in;
        const char* out;
    };
    // Unknown names, an unclosed brace and a bare dollar sign stay as written, and a repeated
    // placeholder is replaced each time. The version has no assets field, so the index name falls
    // back to legacy and game_assets points into the virtual folder.
    const Case cases[] = {
        {"${auth_player_name}/${version_name}/${version_type}", "Steve/1.x/snapshot"},
        {"${game_assets}|${assets_index_name}", "/data/assets/virtual/legacy|legacy"},  // no index, no assets
        {"${auth_xuid}${clientid}${user_type}${user_properties}", "00msa{}"},
        {"${launcher_name}-${launcher_version}${classpath_separator}${library_directory}",
         "quillomere-0.17.6:/data/libraries"},
        {"${auth_uuid} ${auth_access_token} ${classpath}", "u-1 tok CP"},
        {"${nope} ${auth_player_name ${} $auth_player_name", "${nope} ${auth_player_name ${} $auth_player_name"},
        {"${auth_player_name}${auth_player_name}", "SteveSteve"},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute_placeholders(c.in, table), c.out) << c.in;

    // A value is seen only by the pairs after its own.
    Session odd = kSession;
    // The name holds ${version_name} and the id holds ${auth_player_name}. The first pass turns
    // the input into ${version_name}|${version_name}, and the later version_name pair then
    // rewrites both. The id it inserts is not scanned again, because the auth_player_name pair has
    // already run.
    odd.name = "${version_name}";
    auto late = placeholder_table(kRoot, prepared(R"({"id":"${auth_player_name}"})"), odd, "");
    EXPECT_EQ(substitute_placeholders("${auth_player_name}|${version_name}", late),
              "${auth_player_name}|${auth_player_name}");

    // Shows which asset index name and assets folder a version file yields.
    auto asset_name = [](std::string_view json) {
        auto t = placeholder_table(kRoot, prepared(json), kSession, "");
        return substitute_placeholders("${assets_index_name} ${game_assets}", t);
    };
    // The pre-1.6 index uses the virtual folder named after it, 1.7.10 uses the plain assets root,
    // and an assetIndex id takes precedence over the assets field.
    EXPECT_EQ(asset_name(R"({"id":"v","assets":"pre-1.6"})"), "pre-1.6 /data/assets/virtual/pre-1.6");
    EXPECT_EQ(asset_name(R"({"id":"v","assets":"1.7.10"})"), "1.7.10 /data/assets");
    EXPECT_EQ(asset_name(R"({"id":"v","assets":"old","assetIndex":{"id":"5","url":"u"}})"), "5 /data/assets");
}

TEST(LaunchCommandLine, ClassPathOrderClientJarLast) {
    auto p = prepared(R"({"id":"v"})", {lib("n-natives.jar", false, true), lib("b.jar", true, false),
                                         lib("both.jar", true, true), lib("b.jar", true, false)});
    // The class path keeps the library list's order and its duplicates. It drops the natives-only
    // entry, keeps both.jar because its classpath flag is set, and ends with the client jar.
    EXPECT_EQ(class_path(kRoot, p),
              "/data/libraries/b.jar:/data/libraries/both.jar:/data/libraries/b.jar:/data/versions/v/v.jar");
    // With no libraries, the class path is just the client jar.
    EXPECT_EQ(class_path(kRoot, prepared(R"({"id":"v"})")), "/data/versions/v/v.jar");
    // Ids that would climb out of versions, are empty, or contain a slash are refused with this
    // error instead of producing a command line.
    for (const char* bad : {R"({"id":"../v"})", R"({"id":""})", R"({"id":"a/b"})"}) {
        auto refused = launch_arguments(kRoot, {}, {}, prepared(bad), kSession);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().text(), "bad version id");
    }
}

// ---- whole command lines of real version files -----------------------------------

TEST(LaunchCommandLine, RealVersionFiles) {
    QM_REQUIRE_REALDATA();
    TempDir tmp;
    const fs::path root = tmp / "data";
    // Copies each real version file into a fresh data folder as versions/<id>/<id>.json, so every
    // version a case builds on is found on disk.
    for (const auto& entry : fs::directory_iterator(realdata_dir() / "mojang" / "versions")) {
        if (entry.path().extension() != ".json") continue;
        const std::string id = entry.path().stem().string();
        fs::create_directories(root / "versions" / id);
        fs::copy_file(entry.path(), root / "versions" / id / (id + ".json"));
    }
    MockHttps mock;  // nothing may be asked: every file of the chain is on disk
    HttpClient client = mock.client();
    // Root, game and natives folders as strings, used to spell out the expected words.
    const std::string R = root.string(), G = R + "/instances/x/minecraft", N = R + "/instances/x/natives";
    Settings settings;
    settings.default_memory_mb = 2048;
    // A 2048 maximum gives a quarter, 512, as the minimum heap.
    const Strings mem = {"-Xmx2048M", "-Xms512M"};
    // The JVM words a modern version file yields with these folders, ending with -cp; the
    // class-path marker follows it in each case.
    const Strings modern_jvm = {"-Djava.library.path=" + N,
                                "-Djna.tmpdir=" + N,
                                "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + N,
                                "-Dio.netty.native.workdir=" + N,
                                "-Dminecraft.launcher.brand=quillomere",
                                "-Dminecraft.launcher.version=0.17.6",
                                "-cp"};
    // Game words shared by the modern files, with the version id and the asset index id each case
    // expects.
    auto modern_game = [&](std::string id, std::string index) {
        return Strings{"--username", "Steve", "--version", id, "--gameDir", G, "--assetsDir", R + "/assets",
                       "--assetIndex", index, "--uuid", "u-1", "--accessToken", "tok", "--clientId", "0",
                       "--xuid", "0", "--userType", "msa", "--versionType", "release"};
    };
    auto join = [](std::initializer_list<Strings> parts) {
        Strings out;
        for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The real class path is long and differs per file. It is swapped for this marker before the
    // whole-line comparison and checked on its own below.
    const std::string CP = "<class path>";
    struct Case {
        std::string id;
        Strings want;           // the class path stands as CP
        std::size_t cp_entries;  // libraries on it, the client jar included
        std::string first_cp;   // the first entry, under the libraries folder
    };
    const std::string forge12 = "1.12.2-forge-14.23.5.2854", fabric = "fabric-loader-0.16.10-1.20.1";
    // In the fabric case, a JVM word containing spaces stays one word and sits between the class
    // path and the main class, since list arguments are not split again.
    const Case cases[] = {
        {"1.20.1", join({mem, modern_jvm, {CP, "net.minecraft.client.main.Main"}, modern_game("1.20.1", "5")}),
         53, "com/github/oshi/oshi-core/6.2.2/oshi-core-6.2.2.jar"},
        {"1.18.2",
         join({mem,
               {"-Djava.library.path=" + N, "-Dminecraft.launcher.brand=quillomere",
                "-Dminecraft.launcher.version=0.17.6", "-cp", CP, "net.minecraft.client.main.Main"},
               modern_game("1.18.2", "1.18")}),
         45, "com/mojang/logging/1.0.0/logging-1.0.0.jar"},
        {forge12,
         join({mem,
               {"-Djava.library.path=" + N, "-cp", CP, "net.minecraft.launchwrapper.Launch", "--username", "Steve",
                "--version", forge12, "--gameDir", G, "--assetsDir", R + "/assets", "--assetIndex", "1.12", "--uuid",
                "u-1", "--accessToken", "tok", "--userType", "msa", "--tweakClass",
                "net.minecraftforge.fml.common.launcher.FMLTweaker", "--versionType", "Forge"}}),
         53, "net/minecraftforge/forge/1.12.2-14.23.5.2854/forge-1.12.2-14.23.5.2854.jar"},
        {"1.7.10",
         join({mem,
               {"-Djava.library.path=" + N, "-cp", CP, "net.minecraft.client.main.Main", "--username", "Steve",
                "--version", "1.7.10", "--gameDir", G, "--assetsDir", R + "/assets", "--assetIndex", "1.7.10",
                "--uuid", "u-1", "--accessToken", "tok", "--userProperties", "{}", "--userType", "msa"}}),
         30, "com/mojang/netty/1.8.8/netty-1.8.8.jar"},  // the two natives-only archives are left out
        {fabric,
         join({mem, modern_jvm,
               {CP, "-DFabricMcEmu= net.minecraft.client.main.Main ", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
               modern_game(fabric, "5")}),
         61, "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar"},  // the loader's libraries first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto v = load_version_json(root, client, c.id);
        ASSERT_TRUE(v) << v.error().text();
        // The expected class path is derived from this same plan, so the check is of order and
        // selection rather than of a hand-written list.
        auto plan = plan_game_files(root, *v);
        ASSERT_TRUE(plan) << plan.error().text();
        Prepared p{.version = *v, .game_dir = G, .libraries = plan->libraries, .natives_dir = N, .java = "java"};
        auto args = launch_arguments(root, settings, Instance{}, p, kSession);
        ASSERT_TRUE(args) << args.error().text();
        Strings got = *args;
        // The word after -cp is the class path. It is saved for the entry checks, then overwritten
        // with the marker.
        auto cp_at = std::find(got.begin(), got.end(), "-cp");
        ASSERT_NE(cp_at, got.end());
        const std::string cp = *(cp_at + 1);
        *(cp_at + 1) = CP;
        EXPECT_EQ(got, c.want);

        // Class path: every library marked for it in order, the client jar last.
        Strings entries;
        // Splits at colons. When find returns npos, substr takes the rest of the string, so the
        // last entry (or the whole string with no colon) is still kept before the loop stops.
        for (std::size_t from = 0;;) {
            std::size_t to = cp.find(':', from);
            entries.push_back(cp.substr(from, to - from));
            if (to == std::string::npos) break;
            from = to + 1;
        }
        Strings want_entries;
        for (const LibraryFile& f : plan->libraries) {
            if (f.classpath) want_entries.push_back(f.download.dest);
        }
        want_entries.push_back(R + "/versions/" + c.id + "/" + c.id + ".jar");
        EXPECT_EQ(entries, want_entries);
        EXPECT_EQ(entries.size(), c.cp_entries);
        EXPECT_EQ(entries.front(), R + "/libraries/" + c.first_cp);
    }
    // No request at all reached the mock: every version in each chain was read from disk.
    EXPECT_TRUE(mock.requests().empty());
}

// ---- the session -------------------------------------------------------------------

struct SessionFixture : ::testing::Test {
    TempDir tmp;
    MockHttps https;
    SignInMock signin{https};
    HttpClient client = https.client();
    SessionCache cache;
    Settings settings;

    // Stores one account with an old name and refresh token and makes it active. The client id is
    // set so a refresh can be attempted.
    void SetUp() override {
        ASSERT_TRUE(save_accounts({{SignInMock::kUuid, "Old", "stored-rt"}}, tmp.path()));
        settings.active_account = SignInMock::kUuid;
        settings.ms_client_id = "cid";
    }
    // Every test calls through the fixture's one cache, so cache state carries over between calls
    // within a test.
    Result<Session> session() { return ensure_session(tmp.path(), client, cache, settings); }
};

TEST_F(SessionFixture, CachedExpiredMissingAndLoginRequired) {
    const Session fresh{SignInMock::kName, SignInMock::kUuid, SignInMock::kMcAccess, "msa"};
    const Session cached{"Cached", SignInMock::kUuid, "cached-token", "msa"};
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* what;
        std::optional<SessionCache::Entry> entry;
        Session want;
        std::size_t refreshes;
    };
    // An entry valid for another hour is returned with no token request. An expired or absent
    // entry causes exactly one refresh, and the fresh session replaces it.
    const Case cases[] = {
        {"cached", SessionCache::Entry{cached, now + std::chrono::hours(1)}, cached, 0},
        {"expired", SessionCache::Entry{cached, now - std::chrono::seconds(1)}, fresh, 1},
        {"missing", std::nullopt, fresh, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Measured as a difference because the mock's request counts accumulate across cases.
        const std::size_t before = signin.count(SignInMock::Token);
        cache.entries.clear();
        if (c.entry) cache.entries[SignInMock::kUuid] = *c.entry;
        auto s = session();
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(*s, c.want);
        EXPECT_EQ(signin.count(SignInMock::Token) - before, c.refreshes);
        // On a hit the cache entry is left as it was; after a refresh it holds the new session.
        EXPECT_EQ(cache.entries.at(SignInMock::kUuid).session, c.want);
    }
    // The refresh stored the new name and refresh token.
    EXPECT_EQ(load_accounts(tmp.path()),
              (std::vector<Stored>{{SignInMock::kUuid, SignInMock::kName, SignInMock::kMsRefresh}}));

    // A fresh cache entry does not outlive its account's removal or switch.
    cache.entries[SignInMock::kUuid] = SessionCache::Entry{cached, now + std::chrono::hours(1)};
    const std::size_t before = signin.count(SignInMock::Token);
    // Both no active account and an active id with no stored account are refused, even though the
    // cache still holds a fresh entry for the stored one.
    for (auto active : {std::optional<std::string>{}, std::optional<std::string>{"not-stored"}}) {
        settings.active_account = active;
        auto refused = session();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "login required");
    }
    settings.active_account = SignInMock::kUuid;
    // Removing every stored account also refuses the cached active account.
    ASSERT_TRUE(save_accounts({}, tmp.path()));
    EXPECT_EQ(session().error().text(), "login required");
    // None of the refusals sent a token request, and the sign-in mock saw nothing it objected to.
    EXPECT_EQ(signin.count(SignInMock::Token), before);
    EXPECT_EQ(signin.problems(), Strings{});
}

TEST_F(SessionFixture, RefreshFailureKeepsItsMessageAndTheOldEntry) {
    const Session old{"Cached", SignInMock::kUuid, "cached-token", "msa"};
    cache.entries[SignInMock::kUuid] = {old, std::chrono::steady_clock::now() - std::chrono::seconds(1)};
    // The token endpoint answers 400. The error carries the status and reason, and the expired
    // entry stays in the cache unchanged.
    signin.reply(SignInMock::Token, {.status = 400});
    auto failed = session();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Microsoft token request failed (400 Bad Request)");
    EXPECT_EQ(cache.entries.at(SignInMock::kUuid).session, old);
}

TEST_F(SessionFixture, TwoLaunchesTogetherMakeOneRefresh) {
    auto gate = std::make_shared<test::Gate>();
    // The token reply is held behind a gate, so the first refresh stays in flight while the second
    // caller arrives.
    Reply held = SignInMock::json(200, std::string(R"({"access_token":")") + SignInMock::kMsAccess +
                                           R"(","refresh_token":")" + SignInMock::kMsRefresh + R"("})");
    held.gate = gate;
    signin.reply(SignInMock::Token, held);
    std::optional<Result<Session>> first, second;
    std::thread a([&] { first = session(); });
    // Waiting for the first request to reach the mock ensures the first thread holds the cache
    // lock before the second starts.
    ASSERT_TRUE(https.wait_for_requests(SignInMock::url(SignInMock::Token), 1));
    std::thread b([&] { second = session(); });
    // The second launch stands behind the first's refresh before it ends,
    // so it must find the first's session after the wait.
    bool behind = false;
    // Polls for up to 30 seconds until the second caller is counted as waiting on the lock. The
    // gate is opened either way, so both threads finish before the assertion runs.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !behind && std::chrono::steady_clock::now() < end; std::this_thread::yield())
        behind = cache.lock.waiting() == 1;
    gate->open();
    a.join();
    b.join();
    ASSERT_TRUE(behind);
    ASSERT_TRUE(*first && *second);
    EXPECT_EQ(**first, **second);
    // One token and one profile request in total: the second caller used the session the first one
    // stored.
    EXPECT_EQ(signin.count(SignInMock::Token), 1u);
    EXPECT_EQ(signin.count(SignInMock::Profile), 1u);
}

TEST_F(SessionFixture, AStopEndsTheWaitBehindAnotherRefresh) {
    auto gate = std::make_shared<test::Gate>();
    Reply held = SignInMock::json(200, std::string(R"({"access_token":")") + SignInMock::kMsAccess + R"("})");
    held.gate = gate;
    signin.reply(SignInMock::Token, held);
    std::thread a([&] { (void)session(); });
    // The first call now holds the cache lock, with its token reply held by the gate.
    ASSERT_TRUE(https.wait_for_requests(SignInMock::url(SignInMock::Token), 1));
    std::stop_source stop;
    std::optional<Result<Session>> waiting;
    // Only this caller gets a stop token. The stop is requested right after it starts, and it
    // still ends with "cancelled".
    std::thread b([&] { waiting = ensure_session(tmp.path(), client, cache, settings, stop.get_token()); });
    stop.request_stop();
    b.join();  // ends while the other refresh still holds the lock
    ASSERT_FALSE(*waiting);
    EXPECT_EQ(waiting->error().text(), "cancelled");
    // Opening the gate afterwards lets the held refresh finish so its thread can be joined.
    gate->open();
    a.join();
}

}  // namespace
}  // namespace quillomere
