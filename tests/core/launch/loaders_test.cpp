// Mod loaders: version choice (pure tables), the loaders' services through
// the loopback mock, Fabric/Quilt profiles and the Forge/NeoForge steps
// before and around the installer run.
#include "launch/loaders.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.hpp"
#include "base/tasks.hpp"
#include "fake_java.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::read_text;
using test::TempDir;
using test::write_text;

// Wraps each (version, stable) pair into a LoaderEntry, keeping the order, so each table below
// reads like a service list in the order it arrives.
std::vector<LoaderEntry> entries(std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<LoaderEntry> out;
    for (auto [v, stable] : list) out.push_back({{v, stable}});
    return out;
}

// The first stable entry wins even when an unstable one comes before it. With no stable entry at
// all, the first entry is taken ("0.17.0-beta"). An empty list gives nullopt.
TEST(LoaderVersionChoice, FabricAndQuiltTakeTheFirstStable) {
    EXPECT_EQ(choose_loader_version(entries({{"0.17.0-beta", false}, {"0.16.9", true}, {"0.16.8", true}})), "0.16.9");
    EXPECT_EQ(choose_loader_version(entries({{"0.17.0-beta", false}, {"0.17.0-alpha", false}})), "0.17.0-beta");
    EXPECT_EQ(choose_loader_version({}), std::nullopt);
}

// Only keys of the form "<mc>-recommended" and "<mc>-latest" count, and recommended beats latest.
// A non-string recommended value falls back to latest, and "1.20-latest" does not serve 1.20.1. A
// null value, a missing "promos", "promos" as an array, or a top-level array all give nullopt.
TEST(LoaderVersionChoice, ForgePromotions) {
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {R"({"promos":{"1.20.1-latest":"47.3.22","1.20.1-recommended":"47.3.0"}})", "1.20.1", "47.3.0"},
        {R"({"promos":{"1.20.1-latest":"47.3.22"}})", "1.20.1", "47.3.22"},
        {R"({"promos":{"1.20.1-recommended":47,"1.20.1-latest":"47.3.22"}})", "1.20.1", "47.3.22"},
        {R"({"promos":{"1.20-latest":"46.0.14"}})", "1.20.1", std::nullopt},
        {R"({"promos":{"1.20.1-latest":null}})", "1.20.1", std::nullopt},
        {R"({"homepage":"x"})", "1.20.1", std::nullopt},
        {R"({"promos":[]})", "1.20.1", std::nullopt},
        {R"(["1.20.1-latest"])", "1.20.1", std::nullopt},
    };
    // Each document must parse first, so a broken literal fails here and not inside
    // forge_promoted_version.
    for (const auto& [doc, mc, expected] : cases) {
        auto json = parse_json(doc);
        ASSERT_TRUE(json) << doc;
        EXPECT_EQ(forge_promoted_version(*json, mc), expected) << doc;
    }
}

// A Minecraft version "1.a.b" selects the versions that start with "a.b.", and "1.a" selects
// "a.0.". For "1.21.1" that leaves 21.1.64, 21.1.65 and 21.1.66-beta, and the stable 21.1.65 is
// chosen over the beta. A betas-only list gives a beta. Because the prefix includes the trailing
// dot, "21.10.1" does not match "1.21.1".
TEST(LoaderVersionChoice, NeoForgeVersionForMinecraft) {
    const std::vector<std::string> list = {"20.4.237", "21.0.167", "21.0.168-beta", "21.1.64", "21.1.65", "21.1.66-beta"};
    const std::tuple<std::vector<std::string>, const char*, std::optional<std::string>> cases[] = {
        {list, "1.21.1", "21.1.65"},
        {list, "1.21", "21.0.167"},
        {list, "1.20.4", "20.4.237"},
        {{"21.1.1-beta", "21.1.2-beta"}, "1.21.1", "21.1.2-beta"},
        {list, "24w14a", std::nullopt},
        {list, "1.22", std::nullopt},
        {list, "1.21.1-pre1", std::nullopt},  // "1-pre1" is not all digits
        {list, "1.21.1.5", "21.1.65"},        // further parts are ignored
        {list, "1.", std::nullopt},           // empty a passes but matches nothing
        {{"21.1.5", "21.10.1"}, "1.21.1", "21.1.5"},
    };
    // Printing the Minecraft version on failure shows which row broke.
    for (const auto& [versions, mc, expected] : cases) EXPECT_EQ(neoforge_version_for(versions, mc), expected) << mc;
}

// The checksum body must begin with one whitespace-separated word of exactly 40 hex digits, in
// either case. Text after that word, such as a file name, is allowed. With 39 or 41 digits, a
// non-hex character, or an empty or blank body, there is no word. When a word is found, it is
// returned unchanged, upper case included.
TEST(LoaderInstaller, Sha1Words) {
    const std::string sha = "0123456789abcdef0123456789ABCDEF01234567";
    const std::pair<std::string, bool> cases[] = {
        {sha, true},
        {sha + "\n", true},
        {"  " + sha + "  forge-installer.jar\n", true},
        {sha.substr(0, 39), false},
        {sha + "0", false},
        {"g" + sha.substr(1), false},
        {"", false},
        {"\n\n", false},
    };
    for (const auto& [body, ok] : cases) {
        auto word = installer_sha1_word(body);
        EXPECT_EQ(word.has_value(), ok) << body;
        if (ok) {
            EXPECT_EQ(*word, sha);
        }
    }
}

// Lines end at LF, and a CR only counts when it comes right before the LF. The last six lines are
// joined with " | ", and an empty line inside stays as an empty field. A final newline adds no
// empty line. For example, eight lines give "3 | 4 | 5 | 6 | 7 | 8". Invalid bytes become U+FFFD.
TEST(LoaderInstaller, OutputTailIsTheLastSixLines) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"one\n", "one"},
        {"a\r\nb\r\n", "a | b"},
        {"1\n2\n3\n4\n5\n6\n7\n8", "3 | 4 | 5 | 6 | 7 | 8"},
        {"1\n2\n\n4\n5\n6\n7\n", "2 |  | 4 | 5 | 6 | 7"},
        {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
        {"cr\rinside\n", "cr\rinside"},
    };
    for (const auto& [output, tail] : cases) EXPECT_EQ(output_tail(output), tail) << output;
}

// The Forge path joins the Minecraft version and the loader version with a dash, while the
// NeoForge path uses only the loader version.
TEST(LoaderInstaller, Urls) {
    EXPECT_EQ(installer_url(Loader::forge, "1.20.1", "47.3.0"),
              "https://maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar");
    EXPECT_EQ(installer_url(Loader::neoforge, "1.21.1", "21.1.65"),
              "https://maven.neoforged.net/releases/net/neoforged/neoforge/21.1.65/neoforge-21.1.65-installer.jar");
    // A version text cannot add a query or a fragment to the request.
    EXPECT_EQ(installer_url(Loader::neoforge, "1.21.1", "1?x#y"),
              "https://maven.neoforged.net/releases/net/neoforged/neoforge/1%3Fx%23y/neoforge-1%3Fx%23y-installer.jar");
}

// ---- the services --------------------------------------------------------------

const std::string kFabric = "https://meta.fabricmc.net/v2/versions/loader";
// For a list, the Minecraft version is appended to these bases. For a profile,
// "/<mc>/<version>/profile/json" is appended.
const std::string kQuilt = "https://meta.quiltmc.org/v3/versions/loader";

// One mock serves all four services. Fabric skips the unstable 0.17.0, and the extra "build" field
// is ignored. Forge has only a latest promotion. NeoForge ignores the stray number 7 in its list
// and still picks 21.1.65.
TEST(LatestLoaderVersion, FromEachService) {
    MockHttps mock;
    mock.serve(kFabric + "/1.21.1", {.body = R"([{"loader":{"version":"0.17.0","stable":false}},{"loader":{"version":"0.16.9","stable":true,"build":1}}])"});
    mock.serve(kQuilt + "/1.21.1", {.body = R"([{"loader":{"version":"0.27.1-beta.1"}},{"loader":{"version":"0.26.0"}}])"});
    mock.serve(kForgePromotionsUrl, {.body = R"({"promos":{"1.20.1-latest":"47.3.22"}})"});
    mock.serve(kNeoForgeVersionsUrl, {.body = R"({"isSnapshot":false,"versions":["21.1.64",7,"21.1.65","21.1.66-beta"]})"});
    auto client = mock.client();
    EXPECT_EQ(latest_loader_version(client, "1.21.1", Loader::fabric), "0.16.9");
    EXPECT_EQ(latest_loader_version(client, "1.21.1", Loader::quilt), "0.27.1-beta.1");
    EXPECT_EQ(latest_loader_version(client, "1.20.1", Loader::forge), "47.3.22");
    EXPECT_EQ(latest_loader_version(client, "1.21.1", Loader::neoforge), "21.1.65");
}

// Each case checks the exact error text. The two cases with a bad Minecraft version show that
// "a/b" is rejected even for vanilla, so the version check runs before the check for a
// profile-json loader.
TEST(LatestLoaderVersion, Failures) {
    MockHttps mock;
    mock.serve(kFabric + "/1.21.1", {.body = "[]"});
    mock.serve(kQuilt + "/1.21.1", {.body = R"([{"loader":{}}])"});
    mock.serve(kForgePromotionsUrl, {.body = R"({"promos":{}})"});
    mock.serve(kNeoForgeVersionsUrl, {.body = R"({"versions":{}})"});
    auto client = mock.client();
    const std::tuple<const char*, Loader, std::string> cases[] = {
        {"1.21.1", Loader::fabric, "no loader version for this Minecraft version"},
        {"1.21.1", Loader::quilt, "missing field `version`"},
        {"1.21.1", Loader::forge, "no Forge version for this Minecraft version"},
        {"1.21.1", Loader::neoforge, "bad NeoForge version list"},
        {"1.21.1", Loader::vanilla, "not a profile-json loader"},
        {"..", Loader::fabric, "bad mc version"},
        {"a/b", Loader::vanilla, "bad mc version"},
    };
    for (const auto& [mc, loader, error] : cases) {
        auto v = latest_loader_version(client, mc, loader);
        ASSERT_FALSE(v) << error;
        EXPECT_EQ(v.error().text(), error);
    }
    // Serving the same URL again replaces the reply. The list is now valid, but no entry matches
    // the snapshot name.
    mock.serve(kNeoForgeVersionsUrl, {.body = R"({"versions":["21.1.65"]})"});
    auto snapshot = latest_loader_version(client, "24w14a", Loader::neoforge);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().text(), "no NeoForge version for this Minecraft version");
    // A body that is not JSON surfaces as a decoding error with a fixed prefix.
    mock.serve(kForgePromotionsUrl, {.body = "not json"});
    auto broken = latest_loader_version(client, "1.20.1", Loader::forge);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("error decoding response body: ")) << broken.error().text();
}

// ---- Fabric and Quilt profiles -------------------------------------------------

Instance instance_of(Loader loader, std::string mc, std::optional<std::string> v) {
    // Only the id, the Minecraft version, the loader and its version are set here; every other
    // field keeps its default.
    Instance i;
    i.id = "inst";
    i.mc_version = std::move(mc);
    i.loader = loader;
    i.loader_version = std::move(v);
    return i;
}

// The profile is saved byte for byte except that invalid UTF-8 becomes U+FFFD. It goes to
// versions/<id>/<id>.json, where the id is read from the profile.
TEST(InstallLoader, FabricProfileWrittenAsReceived) {
    MockHttps mock;
    const std::string profile = "{\"id\":\"fabric-loader-0.16.9-1.21.1\",\"inheritsFrom\":\"1.21.1\",\"x\":\"\xff\"}";
    mock.serve(kFabric + "/1.21.1/0.16.9/profile/json", {.body = profile});
    TempDir root;
    NullEventSink events;
    auto id = install_loader(instance_of(Loader::fabric, "1.21.1", "0.16.9"), Settings{}, root.path(), mock.client(),
                             events, LoaderSetup{});
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "fabric-loader-0.16.9-1.21.1");
    EXPECT_EQ(read_text(root / "versions/fabric-loader-0.16.9-1.21.1/fabric-loader-0.16.9-1.21.1.json"),
              "{\"id\":\"fabric-loader-0.16.9-1.21.1\",\"inheritsFrom\":\"1.21.1\",\"x\":\"\xEF\xBF\xBD\"}");
    EXPECT_EQ(mock.requests().size(), 1u);  // a pinned version asks no loader list

    // Installed: no request at all.
    auto again = install_loader(instance_of(Loader::fabric, "1.21.1", "0.16.9"), Settings{}, root.path(), mock.client(),
                                events, LoaderSetup{});
    // The profile file now exists, so the request count stays at one.
    ASSERT_TRUE(again);
    EXPECT_EQ(mock.requests().size(), 1u);
}

// With no pinned version, the Quilt list is fetched first, and its stable 0.26.0 builds the
// profile URL. The folder and file name then come from the "id" in the profile body, not from the
// loader name.
TEST(InstallLoader, QuiltProfileIdComesFromTheService) {
    MockHttps mock;
    mock.serve(kQuilt + "/1.20.1", {.body = R"([{"loader":{"version":"0.26.0","stable":true}}])"});
    mock.serve(kQuilt + "/1.20.1/0.26.0/profile/json", {.body = R"({"id":"quilt-custom"})"});
    TempDir root;
    NullEventSink events;
    auto id = install_loader(instance_of(Loader::quilt, "1.20.1", std::nullopt), Settings{}, root.path(),
                             mock.client(), events, LoaderSetup{});
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "quilt-custom");
    EXPECT_TRUE(fs::is_regular_file(root / "versions/quilt-custom/quilt-custom.json"));
    // No temporary file is left next to the written profile.
    EXPECT_FALSE(fs::exists(root / "versions/quilt-custom/quilt-custom.json.tmp"));
}

// The id must be a string inside an object, and an id that looks like a path is rejected. A JSON
// parse error keeps the parser's full message. A bad pinned version is rejected before any request
// is made.
TEST(InstallLoader, ProfileFailures) {
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"0.16.9", R"({"inheritsFrom":"1.21.1"})", "profile without id"},
        {"0.16.9", R"({"id":7})", "profile without id"},
        {"0.16.9", R"(["id"])", "profile without id"},
        {"0.16.9", R"({"id":"../x"})", "bad profile id"},
        {"0.16.9", R"({"id":"x")", "parse error at line 1, column 10: syntax error while parsing object - unexpected end of input; expected '}'"},
        {"a/b", "{}", "bad version string"},
    };
    // Each case gets a fresh mock and root, so no profile from an earlier case counts as
    // installed.
    for (const auto& [v, body, error] : cases) {
        MockHttps mock;
        mock.serve(kFabric + "/1.21.1/0.16.9/profile/json", {.body = body});
        TempDir root;
        NullEventSink events;
        auto id = install_loader(instance_of(Loader::fabric, "1.21.1", v), Settings{}, root.path(), mock.client(),
                                 events, LoaderSetup{});
        ASSERT_FALSE(id) << body;
        EXPECT_EQ(id.error().text(), error) << body;
    }
}

// ---- Forge and NeoForge, up to the installer run ---------------------------------

// A data root with the vanilla 1.20.1 version file (Java 17) and a Java 17
// home for the installer.
struct ForgeRoot {
    TempDir root;
    TempDir jvm;
    LoaderSetup setup;
    // The vanilla version file asks for Java 17. The jvm directory holds a Java home whose release
    // file says 17.0.8, and Java discovery is pointed at that directory.
    ForgeRoot() {
        write_text(root / "versions/1.20.1/1.20.1.json",
                   R"({"id":"1.20.1","type":"release","javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})");
        write_text(jvm / "j17/bin/java", "");
        write_text(jvm / "j17/release", "JAVA_VERSION=\"17.0.8\"\n");
        setup.java.system_jvm_dir = jvm.path();
    }
};

// The Forge version id is "<mc>-forge-<version>". Since that version file already exists, there
// are no requests and no launcher_profiles.json is created.
TEST(InstallLoader, ForgeAlreadyInstalledRunsNothing) {
    ForgeRoot f;
    write_text(f.root / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json", "{}");
    MockHttps mock;
    NullEventSink events;
    auto id = install_loader(instance_of(Loader::forge, "1.20.1", "47.3.0"), Settings{}, f.root.path(), mock.client(),
                             events, f.setup);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "1.20.1-forge-47.3.0");
    EXPECT_TRUE(mock.requests().empty());
    EXPECT_FALSE(fs::exists(f.root / "launcher_profiles.json"));

    // The installer's Java is still resolved first: without one the step fails.
    LoaderSetup no_java;
    // This directory does not exist, so discovery finds no Java.
    no_java.java.system_jvm_dir = f.root / "nothing";
    Instance forge = instance_of(Loader::forge, "1.20.1", "47.3.0");
    forge.java_path = "";  // present but empty: the settings' path is not used
    Settings settings;
    settings.java_path = (f.jvm / "j17/bin/java").string();
    auto none = install_loader(forge, settings, f.root.path(), mock.client(), events, no_java);
    ASSERT_FALSE(none);  // no Java 17: a runtime download was tried
    // The single request to the runtime index shows that resolving Java happens before the
    // installed check could return early.
    EXPECT_EQ(mock.count(kJavaRuntimeIndexUrl), 1u);
}

// A backslash, "..", or a slash in the loader version is rejected before any download.
TEST(InstallLoader, VersionStringsAndChecksumWord) {
    ForgeRoot f;
    MockHttps mock;
    NullEventSink events;
    for (const char* v : {"47\\3", "..", "a/b"}) {
        auto id = install_loader(instance_of(Loader::forge, "1.20.1", v), Settings{}, f.root.path(), mock.client(),
                                 events, f.setup);
        ASSERT_FALSE(id) << v;
        EXPECT_EQ(id.error().text(), "bad version string") << v;
    }
    const std::string url = installer_url(Loader::neoforge, "1.20.1", "20.1.5");
    // A 39-digit checksum gives no word, so the step fails before the installer jar is requested.
    mock.serve(url + ".sha1", {.body = std::string(39, 'a') + "\n"});
    auto id = install_loader(instance_of(Loader::neoforge, "1.20.1", "20.1.5"), Settings{}, f.root.path(),
                             mock.client(), events, f.setup);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "installer checksum missing");
    EXPECT_EQ(mock.count(url), 0u);
}

// An existing launcher_profiles.json is kept even when it is not JSON. The result is ignored
// because this root's "java" is an empty file; only the files are checked. The jar is cached as
// cache/installer-<mc>-forge-<version>.jar.
TEST(InstallLoader, ExistingLauncherProfilesIsLeftAlone) {
    ForgeRoot f;
    write_text(f.root / "launcher_profiles.json", "not json");
    MockHttps mock;
    const std::string jar = "installer bytes";
    const std::string url = installer_url(Loader::forge, "1.20.1", "47.3.0");
    mock.serve(url + ".sha1", {.body = sha1_hex(jar)});
    mock.serve(url, {.body = jar});
    NullEventSink events;
    (void)install_loader(instance_of(Loader::forge, "1.20.1", "47.3.0"), Settings{}, f.root.path(), mock.client(),
                         events, f.setup);
    EXPECT_EQ(read_text(f.root / "launcher_profiles.json"), "not json");
    EXPECT_EQ(read_text(f.root / "cache/installer-1.20.1-forge-47.3.0.jar"), jar);
}

// ---- installer runs (the fake installer on the real JDK) -----------------------

// A Forge root whose Java 17 runs the real JDK, and a mock Maven serving the
// fake installer for 1.20.1-forge-47.3.0. The installer's behaviour comes
// from its control file in the data root.
struct InstallerRun : ForgeRoot {
    MockHttps mock;
    NullEventSink events;
    const std::string url = installer_url(Loader::forge, "1.20.1", "47.3.0");
    const fs::path version_file = root / "versions/1.20.1-forge-47.3.0/1.20.1-forge-47.3.0.json";
    // The stub Java home is swapped for one that runs the real JDK. The checksum is served with a
    // trailing newline, which the checksum word tolerates.
    InstallerRun() {
        fs::remove_all(jvm / "j17");
        test::make_fake_java_home(jvm / "j17", {.release_version = "17.0.8", .real = true});
        std::string jar = read_text(QM_FAKE_INSTALLER_JAR);
        mock.serve(url + ".sha1", {.body = sha1_hex(jar) + "\n"});
        mock.serve(url, {.body = jar});
    }
    // Each call replaces the control file, so a test sets the installer's behaviour before calling
    // install.
    void control(const std::string& lines) { write_text(root / "qm-fake-installer.txt", lines); }
    // A default stop token never requests a stop.
    Result<std::string> install(std::stop_token stop = {}) {
        return install_loader(instance_of(Loader::forge, "1.20.1", "47.3.0"), Settings{}, root.path(), mock.client(),
                              events, setup, stop);
    }
};

TEST(InstallerRun, WritesTheVersionFile) {
    InstallerRun r;
    // A flood on standard error must not block the run.
    r.control("to=err\nbytes=3000000\nto=out\nline=done\nversion=1.20.1-forge-47.3.0\n");
    auto id = r.install();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(*id, "1.20.1-forge-47.3.0");
    EXPECT_TRUE(fs::exists(r.version_file));
    // When launcher_profiles.json is missing, it is created with an empty "profiles" object.
    EXPECT_EQ(read_text(r.root / "launcher_profiles.json"), R"({"profiles":{}})");
    // Installed: the next launch asks for nothing.
    auto again = r.install();
    ASSERT_TRUE(again);
    // The sha1 was requested only once over both installs.
    EXPECT_EQ(r.mock.count(r.url + ".sha1"), 1u);
}

// Only standard output feeds the tail: "not shown" goes to standard error and is left out. A CRLF
// line appears as "3". Exit 0 without a version file still fails with an empty tail. A written
// version file with a non-zero exit also fails.
TEST(InstallerRun, FailuresCarryTheOutputTail) {
    const std::pair<std::string, std::string> cases[] = {
        {"line=1\nline=2\ncrlf=3\nline=4\nline=5\nline=6\nline=7\nto=err\nline=not shown\nexit=3\n",
         "loader installer failed: 2 | 3 | 4 | 5 | 6 | 7"},
        {"exit=0\n", "loader installer failed: "},  // no version file written
        {"line=half\nversion=1.20.1-forge-47.3.0\nexit=1\n", "loader installer failed: half"},
    };
    for (const auto& [control, error] : cases) {
        InstallerRun r;
        r.control(control);
        auto id = r.install();
        ASSERT_FALSE(id) << control;
        EXPECT_EQ(id.error().text(), error);
        EXPECT_FALSE(fs::exists(r.version_file)) << control;  // removed, so the next launch runs it again
    }
}

// The installer sleeps far past the 3000 ms deadline, so the run is killed and the version file it
// wrote is removed.
TEST(InstallerRun, KilledAtTheDeadline) {
    InstallerRun r;
    r.setup.timing.installer_deadline = std::chrono::milliseconds(3000);
    r.control("version=1.20.1-forge-47.3.0\nline=pid\nsleep=600000\n");
    auto id = r.install();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "loader installer timed out");
    EXPECT_FALSE(fs::exists(r.version_file));
}

TEST(InstallerRun, KilledOnStop) {
    InstallerRun r;
    r.control("version=1.20.1-forge-47.3.0\nsleep=600000\n");
    StopSignal stop;
    auto run = std::async(std::launch::async, [&] { return r.install(stop.token()); });
    // The loop waits up to 3000 × 10 ms for the version file, which proves the installer is
    // running before the stop is sent.
    for (int i = 0; i < 3000 && !fs::exists(r.version_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(r.version_file));
    stop.request_stop();
    auto id = run.get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "cancelled");
    EXPECT_FALSE(fs::exists(r.version_file));
}

// Both launches return the same id, with one checksum and one jar download between them: the
// second waits for the first instead of running the installer again.
TEST(InstallerRun, TwoLaunchesRunTheInstallerOnce) {
    InstallerRun r;
    r.control("sleep=500\nversion=1.20.1-forge-47.3.0\n");
    auto first = std::async(std::launch::async, [&] { return r.install(); });
    auto second = std::async(std::launch::async, [&] { return r.install(); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(r.mock.count(r.url + ".sha1"), 1u);
    EXPECT_EQ(r.mock.count(r.url), 1u);
}

}  // namespace
}  // namespace quillomere
