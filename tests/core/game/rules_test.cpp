// Rules, argument lists, Maven paths and library resolution, with tables and
// Mojang's and the loaders' real version files.
#include "game/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fsutil.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::realdata_dir;

// Wraps a rules array in a one-library version document, parses it and returns that library's
// rules. On a parse error the failure is recorded and an empty list is returned. An empty list is
// the case the table treats as allowed, so a broken row still shows up through its message.
std::vector<Rule> rules_of(std::string_view json) {
    auto v = parse_version_json(std::string(R"({"libraries":[{"rules":)") + std::string(json) + "}]}");
    EXPECT_TRUE(v) << json << (v ? "" : v.error().text());
    return v ? v->libraries[0].rules : std::vector<Rule>{};
}

// The rows only hold on a Linux x86_64 host: os name linux and arch x86_64 match, osx and x86 do
// not. Rules are checked in order and the last one that applies decides; a disallow for another OS
// leaves the earlier allow standing. Name and action are compared case-sensitively. An empty os
// object always applies. A has_custom_resolution feature needs the flag. The demo flag is taken as
// false, so is_demo_user:false applies and true does not. An unknown action such as Allow yields
// not allowed, even after an earlier allow.
TEST(RulesAllow, LastApplyingRuleDecides) {
    struct Case {
        const char* rules;
        bool custom_resolution;
        bool allowed;
    };
    const Case cases[] = {
        {R"([])", false, true},
        {R"([{"action":"allow"}])", false, true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
        {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", false, true},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false, false},
        {R"([{"action":"allow","os":{"arch":"x86_64"}}])", false, true},
        {R"([{"action":"allow","os":{"name":"Linux"}}])", false, false},
        {R"([{"action":"allow","os":{}}])", false, true},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", false, false},
        {R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, true},
        {R"([{"action":"allow","features":{"is_demo_user":false}}])", false, true},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", true, false},
        {R"([{"action":"Allow"}])", false, false},
        {R"([{"action":"allow"},{"action":"Allow"}])", false, false},
    };
    // The message prints the rules text and the flag so a failing row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(rules_allow(rules_of(c.rules), c.custom_resolution), c.allowed) << c.rules << " " << c.custom_resolution;
}

// Plain strings are kept as they are, and rule-guarded values are added only when their rules
// allow them. Array values are spliced in place, in document order. An empty rules list counts as
// allowed. Placeholders such as ${b} are returned untouched.
TEST(CollectArguments, PlainAndAllowedValuesInOrder) {
    auto v = parse_version_json(R"({"arguments":{"game":[
        "--plain",
        {"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"--win"},
        {"rules":[],"value":["--a","${b}"]},
        {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],"value":["--width","${w}"]}]}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(collect_arguments(v->arguments->game, false), (std::vector<std::string>{"--plain", "--a", "${b}"}));
    // With the resolution flag set, the width pair appears at its original position, after the
    // other values.
    EXPECT_EQ(collect_arguments(v->arguments->game, true),
              (std::vector<std::string>{"--plain", "--a", "${b}", "--width", "${w}"}));
    // An empty argument list gives an empty result.
    EXPECT_TRUE(collect_arguments({}, false).empty());
}

// The group's dots become slashes, then come artifact/version/artifact-version. A fourth field
// adds -classifier, and a fifth field is ignored (a.b:c:1:d:e gives c-1-d.jar). The extension is
// jar unless @ext is given. For ::, the three empty fields give "" + "/" + "" + "/" + "" + "/" +
// "" + "-" + "" + ".jar" = ///-.jar.
TEST(MavenPath, CoordinatesToPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"net.fabricmc:fabric-loader:0.16.10", "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"},
        {"a.b:c:1:d:e", "a/b/c/1/c-1-d.jar"},
        {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
        {"a.b:c:1:cl@txt", "a/b/c/1/c-1-cl.txt"},
        {"::", "///-.jar"},
    };
    for (const auto& [name, path] : cases) {
        auto p = maven_path(name);
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(*p, path);
    }
    // Fewer than three colon-separated fields is an error even with an @ suffix. The message
    // quotes the whole input, suffix included.
    for (const char* bad : {"a:b", "plain", "a:b@jar"}) {
        auto p = maven_path(bad);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().text(), std::string("bad maven name ") + bad);
    }
}

// Builds a one-library document from the given object text and returns that library, or a default
// Library after recording a parse error.
Library library(std::string_view json) {
    auto v = parse_version_json(std::string(R"({"libraries":[)") + std::string(json) + "]}");
    EXPECT_TRUE(v) << json << (v ? "" : v.error().text());
    return v ? v->libraries[0] : Library{};
}

// Files are compared in order. An artifact alone goes on the class path; with a natives-linux
// classifier it is also native, while a bare natives classifier is not. A natives map picks the
// Linux classifier, with ${arch} replaced by 64. That file is native only and comes before the
// library's artifact. An osx-only map, a map with no classifier downloads, and a rule excluding
// Linux each yield nothing. With no downloads at all, the Maven path of the name is appended to
// url, or to the default library host.
TEST(ResolveLibraries, FilesPerLibraryKind) {
    struct Expect {
        std::string url;
        std::string dest;  // relative to /r/libraries
        bool classpath, native;
        std::optional<std::uint64_t> size = std::nullopt;
    };
    struct Case {
        const char* library;
        std::vector<Expect> files;
    };
    const Case cases[] = {
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"a/b/1/b-1.jar","url":"https://h/x","size":5,"sha1":"ab"}}})",
         {{"https://h/x", "a/b/1/b-1.jar", true, false, 5}}},
        {R"({"name":"a:b:1:natives-linux","downloads":{"artifact":{"path":"n.jar","url":"https://h/n"}}})",
         {{"https://h/n", "n.jar", true, true}}},
        {R"({"name":"a:b:1:natives","downloads":{"artifact":{"path":"n.jar","url":"u"}}})", {{"u", "n.jar", true, false}}},
        {R"({"name":"a:b:1","natives":{"linux":"natives-linux-${arch}"},
             "downloads":{"classifiers":{"natives-linux-64":{"path":"n64.jar","url":"u64"},"natives-linux-32":{"path":"n32.jar","url":"u32"}}}})",
         {{"u64", "n64.jar", false, true}}},
        {R"({"name":"a:b:1","natives":{"linux":"natives-linux"},
             "downloads":{"artifact":{"path":"m.jar","url":"um"},"classifiers":{"natives-linux":{"path":"n.jar","url":"un"}}}})",
         {{"un", "n.jar", false, true}, {"um", "m.jar", true, false}}},
        {R"({"name":"a:b:1","natives":{"osx":"natives-osx"},"downloads":{"classifiers":{"natives-osx":{"path":"o.jar","url":"uo"}}}})",
         {}},
        {R"({"name":"a:b:1","natives":{"linux":"natives-linux"},"url":"https://repo/"})", {}},
        {R"({"name":"net.fabricmc:fabric-loader:0.16.10","url":"https://maven.fabricmc.net/"})",
         {{"https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
           "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar", true, false}}},
        {R"({"name":"net.minecraft:launchwrapper:1.11"})",
         {{"https://libraries.minecraft.net/net/minecraft/launchwrapper/1.11/launchwrapper-1.11.jar",
           "net/minecraft/launchwrapper/1.11/launchwrapper-1.11.jar", true, false}}},
        {R"({"name":"a:b:1","rules":[{"action":"allow","os":{"name":"windows"}}],"downloads":{"artifact":{"path":"w.jar","url":"u"}}})",
         {}},
    };
    for (const Case& c : cases) {
        // The root /r is never touched on disk; it only prefixes the dest paths, which all land
        // under /r/libraries.
        auto files = resolve_libraries("/r", {library(c.library)}, false);
        ASSERT_TRUE(files) << c.library << ": " << files.error().text();
        ASSERT_EQ(files->size(), c.files.size()) << c.library;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const auto& got = (*files)[i];
            const auto& want = c.files[i];
            EXPECT_EQ(got.download.url, want.url) << c.library;
            EXPECT_EQ(got.download.dest, fs::path("/r/libraries") / want.dest) << c.library;
            EXPECT_EQ(got.classpath, want.classpath) << c.library;
            EXPECT_EQ(got.native, want.native) << c.library;
            // The size is only filled when the download entry declares one; otherwise it stays
            // unset.
            EXPECT_EQ(got.download.size, want.size) << c.library;
        }
    }
}

// Each bad library follows a valid one, and the call must return the bad library's error, not a
// partial list. Paths with .. or an absolute root are rejected. ./ normalises to an empty path. A
// name whose artifact is .. passes Maven parsing but builds a path that climbs, so it is rejected
// after the path is built.
TEST(ResolveLibraries, FirstErrorEndsTheResolution) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"a:b:1","downloads":{"artifact":{"url":"u"}}})", "library without path"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"../x.jar","url":"u"}}})", "unsafe path: ../x.jar"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"/etc/x","url":"u"}}})", "unsafe path: /etc/x"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"./","url":"u"}}})", "empty path"},
        {R"({"name":"a:b"})", "bad maven name a:b"},
        {R"({"name":"a:..:1"})", "unsafe path: a/../1/..-1.jar"},
        {R"({"name":"a:b:1","natives":{"linux":"n"},"downloads":{"classifiers":{"n":{"url":"u"}}}})",
         "library without path"},
    };
    for (const auto& [json, error] : cases) {
        auto files = resolve_libraries("/r", {library(R"({"name":"ok:ok:1"})"), library(json)}, false);
        ASSERT_FALSE(files) << json;
        EXPECT_EQ(files.error().text(), error);
    }
}

// ---- real version files -------------------------------------------------------

// Reads a version and its parents from the real-data folder and merges them
// as the loader does (child first, at most five files).
VersionJson load_real_chain(std::string id) {
    // Follows inheritsFrom from file to file, capped at kMaxVersionChain reads; a longer chain is
    // cut without error. A file that cannot be read records a failure and returns an empty
    // VersionJson.
    std::vector<VersionJson> chain;
    for (int i = 0; i < kMaxVersionChain; ++i) {
        auto text = read_file(realdata_dir() / "mojang" / "versions" / (id + ".json"));
        EXPECT_TRUE(text) << id;
        if (!text) return {};
        auto v = parse_version_json(*text);
        EXPECT_TRUE(v) << id;
        chain.push_back(*v);
        if (!v->inheritsFrom) break;
        id = *v->inheritsFrom;
    }
    // Merging starts from the last file read, the root ancestor. Each child is laid over it in
    // turn, counting i down to 0. For a chain [profile, base], the result is
    // merge_version_json(base, profile).
    VersionJson merged = chain.back();
    for (std::size_t i = chain.size() - 1; i-- > 0;) merged = merge_version_json(merged, chain[i]);
    return merged;
}

// Splits the resolved files by role. A file can be both class path and native, so it may appear in
// both lists. urls holds every file's address in resolution order.
struct Resolved {
    std::vector<std::string> classpath;  // paths relative to the libraries folder
    std::vector<std::string> natives;
    std::vector<std::string> urls;
};

Resolved resolve_real(const VersionJson& v) {
    auto files = resolve_libraries("/r", v.libraries, false);
    EXPECT_TRUE(files) << (files ? "" : files.error().text());
    Resolved out;
    if (!files) return out;
    for (const auto& f : *files) {
        // Making dest relative to /r/libraries lets expectations be written as plain repository
        // paths.
        std::string rel = fs::path(f.download.dest).lexically_relative("/r/libraries").string();
        if (f.classpath) out.classpath.push_back(rel);
        if (f.native) out.natives.push_back(rel);
        out.urls.push_back(f.download.url);
    }
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::size_t count_containing(const std::vector<std::string>& list, std::string_view part) {
    return std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

// Runs only with the real-data folder and checks the merged release as resolved for Linux, without
// custom resolution.
TEST(RealVersions, Release1_20_1ForLinux) {
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("1.20.1");
    Resolved r = resolve_real(v);
    EXPECT_EQ(r.classpath.size(), 52u);  // 45 class jars and 7 natives jars
    EXPECT_EQ(r.natives, (std::vector<std::string>{
                             "org/lwjgl/lwjgl-glfw/3.3.1/lwjgl-glfw-3.3.1-natives-linux.jar",
                             "org/lwjgl/lwjgl-jemalloc/3.3.1/lwjgl-jemalloc-3.3.1-natives-linux.jar",
                             "org/lwjgl/lwjgl-openal/3.3.1/lwjgl-openal-3.3.1-natives-linux.jar",
                             "org/lwjgl/lwjgl-opengl/3.3.1/lwjgl-opengl-3.3.1-natives-linux.jar",
                             "org/lwjgl/lwjgl-stb/3.3.1/lwjgl-stb-3.3.1-natives-linux.jar",
                             "org/lwjgl/lwjgl-tinyfd/3.3.1/lwjgl-tinyfd-3.3.1-natives-linux.jar",
                             "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                         }));
    // No jar for another OS reaches the class path: their rules or classifiers exclude them on
    // Linux.
    EXPECT_EQ(count_containing(r.classpath, "macos"), 0u);
    EXPECT_EQ(count_containing(r.classpath, "windows"), 0u);
    EXPECT_TRUE(has(r.classpath, "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"));

    // Only the JVM arguments whose rules allow Linux remain, in file order and with placeholders
    // unexpanded.
    auto jvm = collect_arguments(v.arguments->jvm, false);
    EXPECT_EQ(jvm, (std::vector<std::string>{
                       "-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
                       "-Dorg.lwjgl.system.SharedLibraryExtractPath=${natives_directory}",
                       "-Dio.netty.native.workdir=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                       "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"}));
    auto game = collect_arguments(v.arguments->game, false);
    // The demo, resolution and quick-play arguments depend on features that are off here, so they
    // are absent from the 22 kept values.
    EXPECT_EQ(game.size(), 22u);
    EXPECT_FALSE(has(game, "--demo"));
    EXPECT_FALSE(has(game, "--width"));
    EXPECT_FALSE(has(game, "--quickPlayPath"));
    EXPECT_EQ(game.back(), "${version_type}");
}

// The older format lists natives through a natives map and classifier downloads rather than
// natives-linux artifacts.
TEST(RealVersions, Legacy1_7_10NativesFromClassifiers) {
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("1.7.10");
    Resolved r = resolve_real(v);
    EXPECT_EQ(r.natives, (std::vector<std::string>{
                             "org/lwjgl/lwjgl/lwjgl-platform/2.9.1/lwjgl-platform-2.9.1-natives-linux.jar",
                             "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                         }));
    // Natives jars from a natives map are extracted, not put on the class path.
    EXPECT_EQ(count_containing(r.classpath, "natives"), 0u);
    // No twitch-platform or twitch-external file is resolved for this release on Linux.
    EXPECT_EQ(count_containing(r.urls, "twitch-platform"), 0u);
    EXPECT_EQ(count_containing(r.urls, "twitch-external"), 0u);
    // The older format carries one minecraftArguments string instead of the arguments object, so
    // collect_arguments has nothing to read here.
    EXPECT_TRUE(v.minecraftArguments.has_value());
    EXPECT_FALSE(v.arguments.has_value());
}

// The merged result keeps the profile's id, main class and arguments. It inherits assets and the
// asset index from the base it names.
TEST(RealVersions, Forge1_7_10OverItsBase) {
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("1.7.10-Forge10.13.3.1400-1.7.10");
    EXPECT_EQ(v.id, "1.7.10-Forge10.13.3.1400-1.7.10");
    EXPECT_EQ(v.mainClass, "net.minecraft.launchwrapper.Launch");
    EXPECT_NE(v.minecraftArguments->find("FMLTweaker"), std::string::npos);
    EXPECT_EQ(v.assets, "1.7.10");
    EXPECT_EQ(v.assetIndex->id, "1.7.10");
    Resolved r = resolve_real(v);
    // The first URL is the profile's own jar, showing that the profile's libraries come before the
    // base's.
    EXPECT_EQ(r.urls[0], "http://files.minecraftforge.net/maven/net/minecraftforge/forge/1.7.10-10.13.3.1400-1.7.10/"
                         "forge-1.7.10-10.13.3.1400-1.7.10.jar");
    EXPECT_TRUE(has(r.urls, "https://libraries.minecraft.net/net/minecraft/launchwrapper/1.11/launchwrapper-1.11.jar"));
    // The profile's guava 17.0 replaces the base's guava.
    EXPECT_EQ(count_containing(r.classpath, "com/google/guava/guava/"), 1u);
    EXPECT_TRUE(has(r.classpath, "com/google/guava/guava/17.0/guava-17.0.jar"));
    EXPECT_EQ(r.natives.size(), 2u);
}

// The merged result keeps the profile's main class and tweak class argument, along with the Java
// version 8 and client download checked below.
TEST(RealVersions, Forge1_12_2OverItsBase) {
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("1.12.2-forge-14.23.5.2854");
    EXPECT_EQ(v.mainClass, "net.minecraft.launchwrapper.Launch");
    EXPECT_NE(v.minecraftArguments->find("--tweakClass net.minecraftforge.fml.common.launcher.FMLTweaker"),
              std::string::npos);
    EXPECT_EQ(v.javaVersion->majorVersion, 8u);
    ASSERT_TRUE(v.downloads && v.downloads->client);
    Resolved r = resolve_real(v);
    // The profile's jar heads the class path. Its LWJGL 2.9.4 nightly stands in for the base's
    // 2.9.2 nightly, which must not remain.
    EXPECT_EQ(r.classpath.front(), "net/minecraftforge/forge/1.12.2-14.23.5.2854/forge-1.12.2-14.23.5.2854.jar");
    EXPECT_TRUE(has(r.classpath, "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar"));
    EXPECT_EQ(count_containing(r.classpath, "2.9.2-nightly"), 0u);
    EXPECT_EQ(r.natives, (std::vector<std::string>{
                             "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                             "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                             "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                             "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar",
                         }));
}

// The loader merge over 1.14.4 keeps the Linux LWJGL 3.2.2 class jars and
// their natives; the macOS-only 3.2.1 entries play no part.
TEST(RealVersions, Forge1_14_4KeepsLinuxLwjgl) {
    // The main class comes from the loader profile.
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("1.14.4-forge-28.0.47");
    EXPECT_EQ(v.mainClass, "cpw.mods.modlauncher.Launcher");
    Resolved r = resolve_real(v);
    // Each LWJGL module must give both its 3.2.2 class jar and its Linux natives jar.
    for (const char* part : {"lwjgl", "lwjgl-jemalloc", "lwjgl-openal", "lwjgl-opengl", "lwjgl-glfw", "lwjgl-stb"}) {
        std::string dir = std::string("org/lwjgl/") + part + "/3.2.2/" + part + "-3.2.2";
        EXPECT_TRUE(has(r.classpath, dir + ".jar")) << part;
        EXPECT_TRUE(has(r.natives, dir + "-natives-linux.jar")) << part;
    }
    // No 3.2.1 file is resolved at all, on the class path or as natives.
    EXPECT_EQ(count_containing(r.urls, "3.2.1"), 0u);
    EXPECT_TRUE(has(r.natives, "com/mojang/text2speech/1.11.3/text2speech-1.11.3-natives-linux.jar"));
    EXPECT_EQ(r.natives.size(), 7u);
    // Forge's own jar has an empty URL: it is resolved, and the installer drops its job.
    auto files = resolve_libraries("/r", v.libraries, false);
    // files is dereferenced without a check because the same resolution already succeeded inside
    // resolve_real.
    EXPECT_EQ(files->front().download.url, "");
    // The profile's log4j 2.11.2 replaces the base's 2.8.1.
    EXPECT_EQ(count_containing(r.classpath, "log4j-api"), 1u);
    EXPECT_TRUE(has(r.classpath, "org/apache/logging/log4j/log4j-api/2.11.2/log4j-api-2.11.2.jar"));
    auto game = collect_arguments(v.arguments->game, false);
    EXPECT_TRUE(has(game, "fmlclient"));
    // The profile's game arguments start with --username and include fmlclient.
    EXPECT_EQ(game.front(), "--username");
}

// Every native resolved for this release is a Linux one: 8 in all, none of them LWJGL 3.2.1.
TEST(RealVersions, Release1_18_2ForLinux) {
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("1.18.2");
    Resolved r = resolve_real(v);
    EXPECT_EQ(count_containing(r.urls, "3.2.1"), 0u);
    EXPECT_EQ(count_containing(r.natives, "natives-linux"), r.natives.size());
    EXPECT_EQ(r.natives.size(), 8u);
    EXPECT_EQ(v.javaVersion->majorVersion, 17u);
    EXPECT_EQ(v.assetIndex->id, "1.18");
}

// A loader profile over 1.20.1: id and main class come from the profile, while the client download
// and asset index come from the base.
TEST(RealVersions, FabricProfileOver1_20_1) {
    QM_REQUIRE_REALDATA();
    VersionJson v = load_real_chain("fabric-loader-0.16.10-1.20.1");
    EXPECT_EQ(v.id, "fabric-loader-0.16.10-1.20.1");
    EXPECT_EQ(v.mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
    ASSERT_TRUE(v.downloads && v.downloads->client);
    EXPECT_EQ(v.downloads->client->sha1, "0c3ec587af28e5a785c0b4a7b8a30f9a8f78f838");
    EXPECT_EQ(v.assetIndex->id, "5");
    auto jvm = collect_arguments(v.arguments->jvm, false);
    // The profile's JVM argument ends the list and the base's library-path argument starts it, so
    // merging appends child arguments after the parent's.
    EXPECT_EQ(jvm.back(), "-DFabricMcEmu= net.minecraft.client.main.Main ");
    EXPECT_EQ(jvm.front(), "-Djava.library.path=${natives_directory}");
    auto files = resolve_libraries("/r", v.libraries, false);
    ASSERT_TRUE(files);
    // The first file is the profile's own library, built from its Maven name and repository URL.
    // Such a file carries no size or checksum.
    EXPECT_EQ((*files)[0].download.url, "https://maven.fabricmc.net/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar");
    EXPECT_FALSE((*files)[0].download.size || (*files)[0].download.sha1);
    Resolved r = resolve_real(v);
    EXPECT_EQ(r.classpath.size(), 60u);
    EXPECT_EQ(r.natives.size(), 7u);
}

}  // namespace
}  // namespace quillomere
