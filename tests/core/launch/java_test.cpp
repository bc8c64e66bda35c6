// Java runtimes: version texts, "release" files, candidate order and choice
// over fake Java homes, and runtime downloads from the loopback services.
#include "launch/java.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/tasks.hpp"
#include "fake_java.hpp"
#include "mock_https.hpp"
#include "progress_recorder.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::read_text;
using test::TempDir;
using test::write_text;

// A Java home with a bin/java file (never run by these tests) and, when
// given, a "release" file.
fs::path make_home(const fs::path& home, std::optional<std::string> release) {
    // The script only exits 1, and owner_all lets it be found as a program. The path returned is
    // home/bin/java, which is what the release lookups are handed.
    write_text(home / "bin" / "java", "#!/bin/sh\nexit 1\n");
    fs::permissions(home / "bin" / "java", fs::perms::owner_all);
    if (release) write_text(home / "release", *release);
    return home / "bin" / "java";
}

std::string release_of(int major) {
    // For example, 17 gives JAVA_VERSION="17.0.1", whose major is 17.
    return "JAVA_VERSION=\"" + std::to_string(major) + ".0.1\"\nIMPLEMENTOR=\"x\"\n";
}

// Only runtime folders holding this mark are offered as candidates.
void mark_complete(const fs::path& runtime) { write_text(runtime / kRuntimeCompleteMark, "x\n"); }

TEST(JavaVersionText, ParsesMajorVersions) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {R"(openjdk version "17.0.2" 2022-01-18)", 17},
        {R"(java version "1.8.0_392")", 8},
        {R"("21")", 21},
        {R"("9-ea")", 9},
        {R"("25+36")", 25},
        {R"("1")", std::nullopt},          // 1 without a second number
        {R"("1.x")", std::nullopt},
        {R"("")", std::nullopt},
        {R"(".17")", std::nullopt},        // empty first piece
        {R"("4294967296.0")", std::nullopt},  // above 32 bits
        {R"("4294967295")", 4294967295u},
        {R"(no quotes 17.0.2)", std::nullopt},
        {R"(only "one quote)", std::nullopt},
        {R"(a "v17" b)", std::nullopt},
        {R"(first "11.0.2" second "17")", 11},
    };
    // Per the rows: the first quoted text decides. "1.x.y" gives its second number (1.8.0_392
    // gives 8). Otherwise the first number before '.', '-' or '+' is the major. Values above 32
    // bits, a bare "1" and empty or non-numeric pieces give none.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_java_version(text), expected) << text;
}

TEST(JavaReleaseFile, FirstVersionLineDecides) {
    TempDir dir;
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"JAVA_VERSION=\"1.8.0_51\"\n", 8},
        {"JAVA_VERSION=\"17.0.8\"\r\nMODULES=\"java.base\"\r\n", 17},
        {"IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"21.0.3\"", 21},
        {"JAVA_VERSION=17.0.8\n", std::nullopt},                       // no quotes: decides, gives nothing
        {"JAVA_VERSION=\"x\"\nJAVA_VERSION=\"17\"\n", std::nullopt},   // the first such line decides
        {"JAVA_VERSION=\n", std::nullopt},                              // shorter than 13 characters
        {"JAVA_RUNTIME_VERSION=\"17.0.8+7\"\n", std::nullopt},
        {"", std::nullopt},
    };
    int i = 0;
    for (const auto& [text, expected] : cases) {
        // Each case gets its own numbered home, so no release files are shared.
        fs::path java = make_home(dir / std::to_string(i++), text);
        // The release file is looked up two levels above the java path, in the home folder.
        EXPECT_EQ(release_java_version(java), expected) << text;
    }
    // No release file; a candidate that is a folder; a missing one.
    EXPECT_EQ(release_java_version(make_home(dir / "none", std::nullopt)), std::nullopt);
    fs::create_directories(dir / "folder" / "bin" / "java");
    write_text(dir / "folder" / "release", release_of(17));
    // A folder named java under bin is not a program, so its release file is not read.
    EXPECT_EQ(release_java_version(dir / "folder" / "bin" / "java"), std::nullopt);
    EXPECT_EQ(release_java_version(dir / "missing" / "bin" / "java"), std::nullopt);
}

TEST(JavaReleaseFile, ReadsMojangsGammaRuntime) {
    QM_REQUIRE_REALDATA();
    TempDir dir;
    fs::path java = make_home(dir / "gamma", read_text(test::realdata_dir() / "mojang/runtime/java-runtime-gamma.release"));
    EXPECT_EQ(release_java_version(java), 17u);
}

TEST(JavaCandidates, SearchOrderWithOnlyFinishedRuntimes) {
    TempDir dir;
    fs::path runtimes = dir / "runtimes";
    fs::create_directories(runtimes / "done");
    mark_complete(runtimes / "done");
    fs::create_directories(runtimes / "half");  // a download that never finished
    fs::create_directories(dir / "jvm" / "a");
    fs::create_directories(dir / "jvm" / "b");
    JavaEnv env{.system_jvm_dir = dir / "jvm", .java_home = (dir / "home").string(), .path = "/usr/bin"};

    // Order: explicit path, then each completed runtime's bin/java and bundle path, then
    // JAVA_HOME, then the system folders in listing order, and last the bare name "java". The
    // unfinished "half" runtime is absent, and PATH does not expand here.
    std::vector<fs::path> expected = {"/opt/my/java", runtimes / "done/bin/java",
                                      runtimes / "done/jre.bundle/Contents/Home/bin/java", dir / "home/bin/java"};
    for (const auto& name : test::listing_order(dir / "jvm")) expected.push_back(dir / "jvm" / name / "bin/java");
    expected.push_back("java");
    EXPECT_EQ(java_candidates("/opt/my/java", runtimes, env), expected);

    // An empty explicit path adds nothing; missing folders add nothing.
    JavaEnv bare{.system_jvm_dir = dir / "nothing"};
    EXPECT_EQ(java_candidates("", dir / "none", bare), std::vector<fs::path>{"java"});
    // JAVA_HOME that is not valid text is passed by.
    JavaEnv bad_home{.system_jvm_dir = dir / "nothing", .java_home = std::string("/opt/\xff")};
    EXPECT_EQ(java_candidates(std::nullopt, dir / "none", bad_home), std::vector<fs::path>{"java"});
}

// One case of the choice: homes (folder name -> major version) placed in the
// system folder, an optional explicit home, and what is chosen.
struct ChoiceCase {
    const char* name;
    std::vector<std::pair<std::string, int>> homes;
    std::optional<std::pair<std::string, int>> explicit_home;
    std::uint32_t required;
    std::string expected;  // home name, or the error text
};

TEST(JavaChoice, RulesOverFakeHomes) {
    // Rules shown: an exact major wins over a newer one listed first, otherwise the oldest newer
    // one wins; 8 accepts only 8. An explicit home that is new enough is returned at once, but not
    // when 8 is required, and an older one is passed by.
    const ChoiceCase cases[] = {
        {"exact match wins over a newer one listed first", {{"j21", 21}, {"j17", 17}}, std::nullopt, 17, "j17"},
        {"oldest newer one", {{"j25", 25}, {"j21", 21}}, std::nullopt, 17, "j21"},
        {"8 takes only an exact match", {{"j17", 17}}, std::nullopt, 8,
         "Java 8 not found. Install it or set a Java path in the settings."},
        {"nothing new enough", {{"j11", 11}}, std::nullopt, 17,
         "Java 17 or newer not found. Install it or set a Java path in the settings."},
        {"explicit newer one returned at once", {{"j17", 17}}, std::pair<std::string, int>{"mine21", 21}, 17, "mine21"},
        {"explicit older one passed by", {{"j17", 17}}, std::pair<std::string, int>{"mine11", 11}, 17, "j17"},
        {"explicit newer one under 9 is not taken", {{"j8", 8}}, std::pair<std::string, int>{"mine17", 17}, 8, "j8"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, major] : c.homes) make_home(dir / "jvm" / name, release_of(major));
        std::optional<std::string> explicit_path;
        if (c.explicit_home)
            explicit_path = make_home(dir / c.explicit_home->first, release_of(c.explicit_home->second)).string();
        JavaEnv env{.system_jvm_dir = dir / "jvm"};
        auto chosen = find_java(explicit_path, dir / "runtimes", c.required, env);
        // The chosen path is home/bin/java, so two parent steps reach the home whose name is
        // compared.
        if (chosen) EXPECT_EQ(chosen->parent_path().parent_path().filename().string(), c.expected) << c.name;
        else EXPECT_EQ(chosen.error().text(), c.expected) << c.name;
    }
}

TEST(JavaChoice, AmongEqualVersionsTheEarliestWins) {
    TempDir dir;
    fs::path runtimes = dir / "runtimes";
    fs::path runtime_java = make_home(runtimes / "java-runtime-delta", release_of(21));
    mark_complete(runtimes / "java-runtime-delta");
    make_home(dir / "jvm" / "x21", release_of(21));
    fs::path home = dir / "home";
    make_home(home, release_of(21));
    JavaEnv env{.system_jvm_dir = dir / "jvm", .java_home = home.string()};
    // All three are 21, so candidate order decides: the completed runtime comes before JAVA_HOME
    // and the system folder.
    EXPECT_EQ(find_java(std::nullopt, runtimes, 17, env), runtime_java);
}

TEST(JavaChoice, ProbesCandidatesWithoutAReadableReleaseFile) {
    TempDir dir;
    fs::path quoted_less = make_home(dir / "jvm" / "a", "JAVA_VERSION=17\n");
    fs::path on_path = make_home(dir / "bin-home", std::nullopt);
    std::vector<fs::path> probed;
    JavaEnv env{.system_jvm_dir = dir / "jvm", .path = "relative:" + (dir / "bin-home" / "bin").string(),
                .probe = [&](const fs::path& program, std::stop_token) -> std::optional<std::string> {
                    probed.push_back(program);
                    if (program == on_path) return "openjdk version \"21.0.1\" 2023-10-17\n";
                    return "garbage \xff\n";
                }};
    // The bare name is looked up through PATH (never the current folder)
    // and that path is what comes back.
    EXPECT_EQ(find_java(std::nullopt, dir / "runtimes", 17, env), on_path);
    // Only candidates without a readable quoted release version are probed, in candidate order.
    EXPECT_EQ(probed, (std::vector<fs::path>{quoted_less, on_path}));
}

TEST(JavaHosts, OnlyMojangsFourHosts) {
    const std::pair<const char*, bool> cases[] = {
        {"https://piston-meta.mojang.com/v1/x.json", true},
        {"https://piston-data.mojang.com/v1/objects/ab/java", true},
        {"https://launchermeta.mojang.com/v1/x", true},
        {"https://launcher.mojang.com/v1/objects/x", true},
        {"https://PISTON-DATA.mojang.com:443/x", true},
        {"http://piston-data.mojang.com/x", false},
        {"https://evil.piston-data.mojang.com/x", false},
        {"https://mojang.com/x", false},
        {"https://piston-data.mojang.com@evil.example/x", false},
        {"https://evil.example\\@piston-data.mojang.com/x", false},
        {"https://piston-data.mojang.com /x", false},
        {"https://libraries.minecraft.net/x", false},
        {"piston-data.mojang.com/x", false},
    };
    // Per the rows: https only, exactly one of four host names (case-insensitive, port 443
    // allowed). Subdomains, user-info tricks with @ or a backslash, spaces and URLs without a
    // scheme are all refused.
    for (const auto& [url, expected] : cases) EXPECT_EQ(is_mojang_url(url), expected) << url;
}

// ---- runtime downloads ---------------------------------------------------------

const std::string kFiles = "https://piston-data.mojang.com/v1/objects/";
const std::string kManifestUrl = "https://piston-meta.mojang.com/v1/packages/abc/manifest.json";

// A mock Mojang runtime service: a runtime with a java binary, a library, a
// folder and a link, and an index that points at its manifest.
struct RuntimeService {
    // Serves a runtime index, a manifest and each file body from one mock, with URLs built from
    // the body checksums.
    MockHttps mock;
    std::map<std::string, std::string> bodies;  // path in the runtime -> content
    std::string manifest;

    explicit RuntimeService(std::string extra_entries = "") {
        bodies = {{"bin/java", "#!/bin/sh\necho java\n"},
                  {"release", "JAVA_VERSION=\"17.0.8\"\n"},
                  {"lib/libjvm.so", std::string(5000, 'j')},
                  {"legal/LICENSE", "licence text"}};
        // The manifest has two directory entries, a link whose target climbs out of the runtime,
        // and a file without downloads, next to the four downloadable files.
        manifest = R"({"files":{"bin":{"type":"directory"},"lib/server":{"type":"directory"},)"
                   R"("lib/libjli.so":{"type":"link","target":"../../../etc/passwd"},)";
        manifest += extra_entries;
        for (const auto& [rel, body] : bodies) {
            // Each file's URL holds the SHA-1 of its body plus its file name, so file_url can
            // rebuild it.
            std::string url = kFiles + sha1_hex(body) + "/" + fs::path(rel).filename().string();
            mock.serve(url, {.body = body});
            // Only bin/java is marked executable; the mode checks below depend on this.
            manifest += "\"" + rel + R"(":{"type":"file","executable":)" + (rel == "bin/java" ? "true" : "false") +
                        R"(,"downloads":{"raw":{"url":")" + url + R"(","sha1":")" + sha1_hex(body) +
                        R"(","size":)" + std::to_string(body.size()) + "}}},";
        }
        // Closes the JSON with a file entry that has no downloads, which must be skipped.
        manifest += R"("bin/jfr":{"type":"file"}}})";
        serve_manifest(manifest);
    }
    // Serves the manifest at a URL and an index for linux that points there; a given sha1 replaces
    // the real one to force a mismatch.
    void serve_manifest(const std::string& body, std::optional<std::string> sha1 = std::nullopt,
                        const std::string& url = kManifestUrl) {
        mock.serve(url, {.body = body});
        mock.serve(kJavaRuntimeIndexUrl,
                   {.body = R"({"gamecore":{},"linux":{"java-runtime-gamma":[{"availability":{"group":1},"manifest":{"sha1":")" +
                                sha1.value_or(sha1_hex(body)) + R"(","size":1,"url":")" + url +
                                R"("},"version":{"name":"17.0.8"}}],"jre-legacy":[]}})"});
    }
    std::string file_url(const std::string& rel) const {
        return kFiles + sha1_hex(bodies.at(rel)) + "/" + fs::path(rel).filename().string();
    }
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits together with setuid, setgid and sticky, so 0755 means exactly
    // rwxr-xr-x.
    return st.st_mode & 07777;
}

TEST(JavaRuntimeDownload, FilesModesMarkAndProgress) {
    RuntimeService service;
    TempDir root;
    test::ProgressRecorder events;
    ProgressThrottle throttle = test::open_throttle();
    auto java = download_java_runtime(events, service.mock.client(), root.path(), "java-runtime-gamma", {}, &throttle);
    ASSERT_TRUE(java) << java.error().text();
    const fs::path dir = root / "runtimes/java-runtime-gamma";
    EXPECT_EQ(*java, dir / "bin/java");
    for (const auto& [rel, body] : service.bodies) EXPECT_EQ(read_text(dir / rel), body) << rel;
    EXPECT_EQ(mode_of(dir / "bin/java"), 0755u);
    EXPECT_EQ(mode_of(dir / "legal/LICENSE") & 0111, 0u);
    EXPECT_TRUE(fs::is_directory(dir / "lib/server"));
    // symlink_status also sees a dangling link, so this shows no link was made at all.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "lib/libjli.so")));  // links are never made
    EXPECT_FALSE(fs::exists(dir / "bin/jfr"));                           // nothing to download
    // The completion mark holds the manifest's SHA-1 and a newline.
    EXPECT_EQ(read_text(dir / kRuntimeCompleteMark), sha1_hex(service.manifest) + "\n");
    // Four files have downloads: 0/4 is reported twice before the first file, then once after each
    // file.
    EXPECT_EQ(events.take(), (std::vector<std::string>{"java 0/4", "java 0/4", "java 1/4", "java 2/4", "java 3/4",
                                                       "java 4/4"}));

    // The next search finds it through its release file, without the network.
    JavaEnv env{.system_jvm_dir = root / "nothing"};
    auto found = ensure_java(events, service.mock.client(), root.path(), std::nullopt,
                             JavaVersion{17, "java-runtime-gamma"}, env);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, dir / "bin/java");
    // The index was fetched once in all, so ensure_java found the runtime without asking again.
    EXPECT_EQ(service.mock.count(kJavaRuntimeIndexUrl), 1u);
}

TEST(JavaRuntimeDownload, RealIndexesThroughTheMock) {
    QM_REQUIRE_REALDATA();
    TempDir root;
    NullEventSink events;
    MockHttps mock;
    // The newer index names java-runtime-gamma; its manifest is not ours, so
    // the checksum must refuse what the mock serves in its place.
    mock.serve(kJavaRuntimeIndexUrl, {.body = read_text(test::realdata_dir() / "mojang/java_runtime_all.json")});
    // An empty manifest is served where the index points; its checksum cannot match the index's,
    // so the download stops before any file.
    mock.serve("https://piston-meta.mojang.com/v1/packages/f3e086257efca1a662f7276c415e3a9879c90ee9/manifest.json",
               {.body = R"({"files":{}})"});
    auto gamma = download_java_runtime(events, mock.client(), root.path(), "java-runtime-gamma");
    ASSERT_FALSE(gamma);
    EXPECT_EQ(gamma.error().text(), "runtime manifest checksum mismatch");
    EXPECT_EQ(mock.count("https://piston-meta.mojang.com/v1/packages/f3e086257efca1a662f7276c415e3a9879c90ee9/manifest.json"), 1u);

    // The 2021 index has no gamma, and its legacy runtime lives on the older host.
    mock.serve(kJavaRuntimeIndexUrl, {.body = read_text(test::realdata_dir() / "mojang/java_runtimes.json")});
    auto old_gamma = download_java_runtime(events, mock.client(), root.path(), "java-runtime-gamma");
    ASSERT_FALSE(old_gamma);
    EXPECT_EQ(old_gamma.error().text(), "Mojang has no runtime java-runtime-gamma for linux");
    // An empty runtime list reads the same as a missing runtime.
    auto exe = download_java_runtime(events, mock.client(), root.path(), "minecraft-java-exe");  // empty list
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().text(), "Mojang has no runtime minecraft-java-exe for linux");
    mock.serve("https://launchermeta.mojang.com/v1/packages/a1c15cc788f8893fba7e988eb27404772f699a84/manifest.json",
               {.body = R"({"files":{}})"});
    auto legacy = download_java_runtime(events, mock.client(), root.path(), "jre-legacy");
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error().text(), "runtime manifest checksum mismatch");
    EXPECT_EQ(mock.count("https://launchermeta.mojang.com/v1/packages/a1c15cc788f8893fba7e988eb27404772f699a84/manifest.json"), 1u);
}

TEST(JavaRuntimeDownload, Failures) {
    struct Case {
        const char* name;
        std::function<void(RuntimeService&)> setup;
        std::string component;
        std::string error;
    };
    // The trailing comma is cut below so the entry alone forms a valid files object.
    const std::string unsafe = R"("../escape":{"type":"directory"},)";
    const Case cases[] = {
        {"bad name", [](RuntimeService&) {}, "..", "bad runtime name"},
        {"missing component", [](RuntimeService&) {}, "java-runtime-zeta", "Mojang has no runtime java-runtime-zeta for linux"},
        {"manifest elsewhere", [](RuntimeService& s) { s.serve_manifest(s.manifest, std::nullopt, "https://evil.example/m.json"); },
         "java-runtime-gamma", "runtime manifest from unexpected host"},
        {"manifest checksum", [](RuntimeService& s) { s.serve_manifest(s.manifest, std::string(40, '0')); },
         "java-runtime-gamma", "runtime manifest checksum mismatch"},
        {"file elsewhere",
         [](RuntimeService& s) {
             s.serve_manifest(R"({"files":{"bin/java":{"type":"file","downloads":{"raw":{"url":"https://cdn.modrinth.com/j","sha1":"aa","size":1}}}}})");
         },
         "java-runtime-gamma", "runtime file from unexpected host"},
        {"dot-dot path", [&](RuntimeService& s) { s.serve_manifest(R"({"files":{)" + unsafe.substr(0, unsafe.size() - 1) + "}}"); },
         "java-runtime-gamma", "unsafe path: ../escape"},
        {"no java", [](RuntimeService& s) { s.serve_manifest(R"({"files":{"lib":{"type":"directory"}}})"); },
         "java-runtime-gamma", "runtime installed but no java binary found"},
        {"manifest not a record", [](RuntimeService& s) { s.serve_manifest(R"({"file":{}})"); },
         "java-runtime-gamma", "missing field `files`"},
        {"index not an index", [](RuntimeService& s) { s.mock.serve(kJavaRuntimeIndexUrl, {.body = R"({"linux":[]})"}); },
         "java-runtime-gamma", "error decoding response body: invalid type: sequence, expected a map"},
    };
    for (const auto& c : cases) {
        RuntimeService service;
        c.setup(service);
        TempDir root;
        NullEventSink events;
        auto java = download_java_runtime(events, service.mock.client(), root.path(), c.component);
        ASSERT_FALSE(java) << c.name;
        EXPECT_EQ(java.error().text(), c.error) << c.name;
        // After each failure the completion mark is absent, so the search will not take the
        // folder.
        EXPECT_FALSE(fs::exists(root / "runtimes" / c.component / kRuntimeCompleteMark)) << c.name;
    }
}

TEST(JavaRuntimeDownload, UpperCaseManifestChecksumMatches) {
    RuntimeService service;
    std::string upper = sha1_hex(service.manifest);
    // Upper-case hex in the index still matches, so checksums are compared without regard to case.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    service.serve_manifest(service.manifest, upper);
    TempDir root;
    NullEventSink events;
    EXPECT_TRUE(download_java_runtime(events, service.mock.client(), root.path(), "java-runtime-gamma"));
}

TEST(JavaRuntimeDownload, StoppedHalfWayThenCompleted) {
    RuntimeService service;
    TempDir root;
    NullEventSink events;
    const fs::path dir = root / "runtimes/java-runtime-gamma";
    // The library's body stops half-way until the download is stopped.
    auto held = std::make_shared<test::Gate>();
    // The library's body stops after 2500 of its 5000 bytes until the gate opens.
    service.mock.serve(service.file_url("lib/libjvm.so"),
                       {.body = service.bodies["lib/libjvm.so"], .pause_after = 2500, .body_gate = held});
    StopSignal stop;
    auto run = std::async(std::launch::async, [&] {
        return download_java_runtime(events, service.mock.client(), root.path(), "java-runtime-gamma", stop.token());
    });
    ASSERT_TRUE(service.mock.wait_for_requests(service.file_url("lib/libjvm.so"), 1));
    // The three small files are in place before the stop comes.
    for (int i = 0; i < 1000 && !(fs::exists(dir / "legal/LICENSE") && fs::exists(dir / "release") &&
                                  fs::exists(dir / "bin/java"));
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
    auto stopped = run.get();
    // Opens the gate only after the result is in, so the download ends through the stop, not
    // through the body finishing.
    held->open();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text(), "cancelled");
    // The half-written library is removed on cancel.
    EXPECT_FALSE(fs::exists(dir / "lib/libjvm.so"));
    EXPECT_FALSE(fs::exists(dir / kRuntimeCompleteMark));
    // Unfinished: the search passes it by.
    JavaEnv env{.system_jvm_dir = root / "nothing"};
    EXPECT_FALSE(find_java(std::nullopt, root / "runtimes", 17, env));

    // A file torn in place keeps its size but not its content.
    service.mock.serve(service.file_url("lib/libjvm.so"), {.body = service.bodies["lib/libjvm.so"]});
    ASSERT_TRUE(fs::exists(dir / "legal/LICENSE"));
    // Same size, wrong bytes: the content check must catch this, since the size alone cannot.
    write_text(dir / "legal/LICENSE", std::string(service.bodies["legal/LICENSE"].size(), '?'));
    auto java = ensure_java(events, service.mock.client(), root.path(), std::nullopt, JavaVersion{17, "java-runtime-gamma"}, env);
    ASSERT_TRUE(java) << java.error().text();
    EXPECT_EQ(read_text(dir / "legal/LICENSE"), service.bodies["legal/LICENSE"]);
    EXPECT_EQ(read_text(dir / "lib/libjvm.so"), service.bodies["lib/libjvm.so"]);
    EXPECT_TRUE(fs::exists(dir / kRuntimeCompleteMark));
    // Files that were present and checked were not fetched again.
    EXPECT_EQ(service.mock.count(service.file_url("bin/java")), 1u);
    EXPECT_EQ(service.mock.count(service.file_url("release")), 1u);
    EXPECT_EQ(service.mock.count(service.file_url("legal/LICENSE")), 2u);
}

TEST(JavaRuntimeDownload, OneDownloadPerComponentAtATime) {
    RuntimeService service;
    TempDir root;
    NullEventSink events;
    auto held = std::make_shared<test::Gate>();
    // This gate holds the whole body, so the first download stays open until it opens.
    service.mock.serve(service.file_url("lib/libjvm.so"), {.body = service.bodies["lib/libjvm.so"], .gate = held});
    auto first = std::async(std::launch::async, [&] {
        return download_java_runtime(events, service.mock.client(), root.path(), "java-runtime-gamma");
    });
    ASSERT_TRUE(service.mock.wait_for_requests(service.file_url("lib/libjvm.so"), 1));
    auto second = std::async(std::launch::async, [&] {
        return download_java_runtime(events, service.mock.client(), root.path(), "java-runtime-gamma");
    });
    // The second waits for the first instead of asking for the index.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(service.mock.count(kJavaRuntimeIndexUrl), 1u);
    held->open();
    ASSERT_TRUE(first.get());
    auto java = second.get();
    ASSERT_TRUE(java) << java.error().text();
    EXPECT_EQ(service.mock.count(kJavaRuntimeIndexUrl), 1u);
    // The second reused the first's finished runtime and fetched neither the index nor the library
    // again.
    EXPECT_EQ(service.mock.count(service.file_url("lib/libjvm.so")), 1u);
}

TEST(JavaProbe, RunsCandidatesWithoutReleaseFilesWithALimit) {
    TempDir dir;
    // Listed first: a program that never ends; the probe's limit kills it.
    fs::path hangs = test::make_fake_java_home(dir / "jvm" / "a-hangs", {.hang = true});
    fs::path prints = test::make_fake_java_home(dir / "jvm" / "b-prints", {.version_output = "openjdk version \"21.0.1\" 2023-10-17"});
    fs::path unreadable = test::make_fake_java_home(dir / "jvm" / "c-unreadable", {.version_output = "no version here"});
    JavaEnv env{.system_jvm_dir = dir / "jvm", .probe = java_version_probe(std::chrono::milliseconds(300))};
    (void)hangs, (void)unreadable;
    EXPECT_EQ(find_java(std::nullopt, dir / "runtimes", 17, env), prints);
    // No home reaches 22; the unreadable output is ignored and the search ends in the error.
    auto none = find_java(std::nullopt, dir / "runtimes", 22, env);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Java 22 or newer not found. Install it or set a Java path in the settings.");
}

}  // namespace
}  // namespace quillomere
