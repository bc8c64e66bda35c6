// Preparing a launch of a version that is already installed: the launcher's
// own work before the game's Java would be started (loader step, version
// file, every game file checked, the natives folder emptied and filled
// again, Java found, the cached session, the command line built). No request
// may reach the mirror.
//
// The version: 80 libraries (20 to 200 KB), 8 of them natives jars of three
// 100 KB native libraries each, a 20 MiB client jar and 4,000 asset objects,
// served by the loopback HTTPS mock under Mojang's real host names for the
// one cold preparation. The reference, measured in the same run, is the
// file check alone (`install_game_files` over the installed version).
//
// Usage: launch_bench [rounds]   (bench/launch_bench.sh builds and runs it)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "accounts/stored.hpp"
#include "base/digest.hpp"
#include "base/events.hpp"
#include "fake_java.hpp"
#include "game/install.hpp"
#include "launch/launch_command.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

using namespace quillomere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLibraries = 80;
constexpr int kNativeJars = 8;
constexpr int kObjects = 4000;
constexpr std::size_t kClientJar = 20u << 20;

std::string content(const std::string& name, std::size_t size) {
    std::string out = name;
    out.resize(std::max(size, name.size()), static_cast<char>('a' + name.size() % 26));
    return out;
}

// Builds one download entry from the body it describes, so the recorded sha1 and size always match
// the bytes the mock serves.
std::string artifact(const std::string& path, const std::string& url, const std::string& body) {
    return R"({"path":")" + path + R"(","url":")" + url + R"(","sha1":")" + sha1_hex(body) + R"(","size":)" +
           std::to_string(body.size()) + "}";
}

// Serves every file and returns the version file's text.
std::string build_mirror(test::MockHttps& mock) {
    // A fixed seed gives the same file sizes, and so the same hashes and version file, on every
    // run.
    std::mt19937 rng(7);
    std::string libraries;
    // The first kNativeJars libraries are natives jars; the other 72 are plain filler of 20,000 to
    // 199,999 bytes.
    for (int i = 0; i < kLibraries; ++i) {
        const bool native = i < kNativeJars;
        std::string name = "org.bench:lib" + std::to_string(i) + ":1.0" + (native ? ":natives-linux" : "");
        std::string path = "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0" +
                           (native ? "-natives-linux" : "") + ".jar";
        std::string body;
        // Each natives jar is a real zip holding three 100,000-byte shared objects plus a
        // manifest, so the preparation has files to extract into the natives folder.
        if (native) {
            test::ZipBuilder zip;
            for (int k = 0; k < 3; ++k) {
                std::string so = "liblib" + std::to_string(i) + "_" + std::to_string(k) + ".so";
                zip.add(so, content(so, 100'000));
            }
            body = zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n").bytes();
        } else {
            body = content(name, 20'000 + rng() % 180'000);
        }
        std::string url = std::string(kMojangLibraryRepository) + path;
        if (i) libraries += ",";
        // The entry hashes the body here, before the next line moves it into the mock.
        libraries += R"({"name":")" + name + R"(","downloads":{"artifact":)" + artifact(path, url, body) + "}}";
        mock.serve(url, {.body = std::move(body)});
    }

    std::string client = content("client", kClientJar);
    std::string client_url = "https://piston-data.mojang.com/v1/objects/" + sha1_hex(client) + "/client.jar";
    std::string client_entry = R"({"url":")" + client_url + R"(","sha1":")" + sha1_hex(client) + R"(","size":)" +
                               std::to_string(client.size()) + "}";
    // Moved only after both sha1 calls above have read it.
    mock.serve(client_url, {.body = std::move(client)});

    std::string objects;
    for (int i = 0; i < kObjects; ++i) {
        std::string name = "minecraft/sounds/bench/sound" + std::to_string(i) + ".ogg";
        // Asset objects are small (500 to 4,499 bytes), so the file check is dominated by the
        // count of 4,000 files, not their size.
        std::string body = content(name, 500 + rng() % 4'000);
        std::string hash = sha1_hex(body);
        if (i) objects += ",";
        objects += R"(")" + name + R"(":{"hash":")" + hash + R"(","size":)" + std::to_string(body.size()) + "}";
        // Objects are served under the base URL plus the hash's first two hex characters, then the
        // full hash.
        mock.serve(std::string(kAssetObjectBase) + hash.substr(0, 2) + "/" + hash, {.body = std::move(body)});
    }
    std::string index = R"({"objects":{)" + objects + "}}";
    std::string index_url = "https://piston-meta.mojang.com/v1/packages/" + sha1_hex(index) + "/bench.json";
    std::string index_ref = R"({"id":"bench","sha1":")" + sha1_hex(index) + R"(","size":)" +
                            std::to_string(index.size()) + R"(,"url":")" + index_url + R"("})";
    mock.serve(index_url, {.body = std::move(index)});

    // The javaVersion entry asks for major version 17, which the fake Java home's release version
    // 17.0.8 satisfies; the placeholders in arguments are filled by build_launch_command.
    return R"({"id":"bench","type":"release","mainClass":"net.minecraft.client.main.Main","assets":"bench",)"
           R"("javaVersion":{"component":"java-runtime-gamma","majorVersion":17},)"
           R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
           R"("--gameDir","${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}",)"
           R"("--uuid","${auth_uuid}","--accessToken","${auth_access_token}"],)"
           R"("jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"]},)"
           R"("assetIndex":)" + index_ref + R"(,"downloads":{"client":)" + client_entry +
           R"(},"libraries":[)" + libraries + "]}";
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Any failed step ends the benchmark with exit code 1, so no timing is printed for a run that did
// not finish.
[[noreturn]] void die(const char* what, const Error& error) {
    std::fprintf(stderr, "%s failed: %s\n", what, error.text().c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric or zero argument gives atoi 0, which max raises to 1 round; the median of an
    // even count takes the upper middle value (index 10 of 20).
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    test::TempDir tmp;
    const fs::path root = tmp / "data";
    test::MockHttps mock;
    const std::string version_json = build_mirror(mock);
    // Only the version file is written; every library, the client jar, the index and the objects
    // arrive during the cold preparation.
    test::write_text(root / "versions/bench/bench.json", version_json);
    HttpClient client = mock.client();
    NullEventSink events;

    const std::string uuid = "0123456789abcdef0123456789abcdef";
    if (auto saved = save_accounts({{uuid, "Bench", "refresh"}}, root); !saved) die("account", saved.error());
    SessionCache sessions;
    // A session cached for two hours lets every round reuse it instead of asking the network for a
    // token.
    sessions.insert(Session{.name = "Bench", .uuid = uuid, .access_token = "token"}, std::chrono::hours(2));

    Instance instance;
    instance.id = "bench";
    instance.mc_version = "bench";
    instance.java_path =
        test::make_fake_java_home(tmp / "jdk", test::FakeJava{.release_version = "17.0.8"}).string();
    Settings settings;
    settings.active_account = uuid;
    LoaderSetup setup;
    // A JVM folder that does not exist and empty home, path and probe keep the Java search from
    // seeing the host's own runtimes.
    setup.java = JavaEnv{.system_jvm_dir = tmp / "no-jvm", .java_home = {}, .path = {}, .probe = {}};

    // Returns the argument count only so the result is used; the command itself is discarded.
    auto prepare = [&] {
        auto cmd = build_launch_command(events, root, client, sessions, settings, instance, 0, setup);
        if (!cmd) die("launch preparation", cmd.error());
        return cmd->args.size();
    };
    auto cold_start = Clock::now();
    prepare();
    std::printf("cold preparation (every file fetched): %.0f ms, %zu requests\n", ms_since(cold_start),
                mock.requests().size());

    // Requests made from here on would mean the warm path still reached the mirror.
    const std::size_t requests = mock.requests().size();
    // Loaded once outside the loop, so the reference times the file check alone, without reading
    // the version file.
    auto version = load_version_json(root, client, "bench");
    if (!version) die("version", version.error());
    std::vector<double> whole, check;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        prepare();
        whole.push_back(ms_since(start));
        start = Clock::now();
        // Checks the same instance game folder that the preparation used, with 16 checks in
        // parallel.
        auto libs = install_game_files(root / "instances/bench/minecraft", 16, root, client, *version, events);
        if (!libs) die("file check", libs.error());
        check.push_back(ms_since(start));
    }
    std::printf("warm preparation to the command line: median %.1f ms, max %.1f ms over %d rounds (target: under 100 ms)\n",
                median(whole), *std::max_element(whole.begin(), whole.end()), rounds);
    std::printf("reference, the file check alone: median %.1f ms\n", median(check));
    std::printf("requests during the warm rounds: %zu\n", mock.requests().size() - requests);
    // A nonzero exit status reports that a warm round sent any request.
    return mock.requests().size() == requests ? 0 : 1;
}
