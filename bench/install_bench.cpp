// Installing a game version of real size from a loopback mirror, against
// curl's own parallel fetch of the same files, and re-verifying the installed
// version (version file read, libraries resolved, index parsed, every file
// checked).
//
// The synthetic version: 4,000 asset objects (most of them 0.5 to 40 KB, one
// in fifty 200 KB, about 100 MB in all), 40 libraries (50 KB to 1 MB) and a
// 20 MiB client jar, served by the loopback HTTPS mock under Mojang's real
// host names. Both sides fetch with 16 transfers at once over HTTP/1.1.
//
// Usage: install_bench [rounds]   (bench/install_bench.sh builds and runs it)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/digest.hpp"
#include "base/events.hpp"
#include "game/install.hpp"
#include "mock_https.hpp"
#include "game/versions.hpp"
#include "testutil.hpp"

using namespace quillomere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kObjects = 4000;
constexpr int kLibraries = 40;
constexpr std::size_t kClientJar = 20u << 20;
constexpr int kParallel = 16;

// Content unique to one file: its name, then filler.
std::string content(const std::string& name, std::size_t size) {
    std::string out = name;
    out.resize(std::max(size, name.size()), static_cast<char>('a' + name.size() % 26));
    return out;
}

struct Mirror {
    std::vector<std::string> urls;  // every file, for curl
    std::vector<std::string> rels;  // where curl puts each one
    std::string version_json;
    std::uint64_t bytes = 0;
};

Mirror build_mirror(test::MockHttps& mock) {
    Mirror m;
    std::mt19937 rng(42);
    auto add = [&](const std::string& url, const std::string& rel, std::string body) {
        m.bytes += body.size();
        m.urls.push_back(url);
        m.rels.push_back(rel);
        mock.serve(url, {.body = std::move(body)});
    };

    std::string libraries;
    for (int i = 0; i < kLibraries; ++i) {
        std::string name = "org.bench:lib" + std::to_string(i) + ":1.0";
        std::string path = "org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
        std::string body = content(name, 50'000 + rng() % 950'000);
        std::string url = std::string(kMojangLibraryRepository) + path;
        if (i) libraries += ",";
        libraries += R"({"name":")" + name + R"(","downloads":{"artifact":{"path":")" + path + R"(","url":")" + url +
                     R"(","sha1":")" + sha1_hex(body) + R"(","size":)" + std::to_string(body.size()) + "}}}";
        add(url, "libraries/" + path, std::move(body));
    }

    std::string client = content("client", kClientJar);
    std::string client_url = "https://piston-data.mojang.com/v1/objects/" + sha1_hex(client) + "/client.jar";
    std::string client_entry = R"({"url":")" + client_url + R"(","sha1":")" + sha1_hex(client) + R"(","size":)" +
                               std::to_string(client.size()) + "}";
    add(client_url, "versions/bench/bench.jar", std::move(client));

    std::string objects;
    for (int i = 0; i < kObjects; ++i) {
        std::string name = "minecraft/sounds/bench/sound" + std::to_string(i) + ".ogg";
        std::size_t size = i % 50 == 0 ? 200'000 : 500 + rng() % 40'000;
        std::string body = content(name, size);
        std::string hash = sha1_hex(body);
        if (i) objects += ",";
        objects += R"(")" + name + R"(":{"hash":")" + hash + R"(","size":)" + std::to_string(body.size()) + "}";
        add(std::string(kAssetObjectBase) + hash.substr(0, 2) + "/" + hash,
            "assets/objects/" + hash.substr(0, 2) + "/" + hash, std::move(body));
    }
    std::string index = R"({"objects":{)" + objects + "}}";
    std::string index_url = "https://piston-meta.mojang.com/v1/packages/" + sha1_hex(index) + "/bench.json";
    std::string index_ref = R"({"id":"bench","sha1":")" + sha1_hex(index) + R"(","size":)" +
                            std::to_string(index.size()) + R"(,"url":")" + index_url + R"("})";
    add(index_url, "assets/indexes/bench.json", std::move(index));

    m.version_json = R"({"id":"bench","type":"release","mainClass":"net.minecraft.client.main.Main","assets":"bench",)"
                     R"("assetIndex":)" + index_ref + R"(,"downloads":{"client":)" + client_entry +
                     R"(},"libraries":[)" + libraries + "]}";
    return m;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One cold install into a fresh data root; returns milliseconds.
double cold_install(const test::MockHttps& mock, const Mirror& m, const fs::path& root) {
    fs::remove_all(root);
    test::write_text(root / "versions/bench/bench.json", m.version_json);
    HttpClient client = mock.client();
    NullEventSink events;
    // Nothing left to write back from before (curl's files, the removal):
    // the install's flush to disk would wait for it.
    ::sync();
    auto start = Clock::now();
    auto version = load_version_json(root, client, "bench");
    if (!version) {
        std::fprintf(stderr, "load failed: %s\n", version.error().text().c_str());
        std::exit(1);
    }
    auto libs = install_game_files(root / "game", kParallel, root, client, *version, events);
    double ms = ms_since(start);
    if (!libs) {
        std::fprintf(stderr, "install failed: %s\n", libs.error().text().c_str());
        std::exit(1);
    }
    return ms;
}

// curl's own parallel fetch of the same files into a fresh folder.
double curl_fetch(const test::MockHttps& mock, const Mirror& m, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path config = dir.parent_path() / "curl.config";
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i < m.urls.size(); ++i)
            out << "url = \"" << m.urls[i] << "\"\noutput = \"" << (dir / m.rels[i]).string() << "\"\n";
    }
    std::string cmd = "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max " + std::to_string(kParallel) +
                      " --http1.1 --create-dirs --noproxy '*' --cacert " + test::MockHttps::ca_file().string();
    for (const auto& c : mock.connect_to()) cmd += " --connect-to " + c;
    cmd += " --config " + config.string();
    ::sync();
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double ms = ms_since(start);
    if (rc != 0) {
        std::fprintf(stderr, "curl failed (%d)\n", rc);
        std::exit(1);
    }
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    test::TempDir tmp;
    test::MockHttps mock;
    Mirror m = build_mirror(mock);
    std::printf("synthetic version: %zu files, %.1f MiB (%d objects, %d libraries, client jar %zu MiB)\n",
                m.urls.size(), m.bytes / 1048576.0, kObjects, kLibraries, kClientJar >> 20);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        theirs.push_back(curl_fetch(mock, m, tmp / "curl"));
        ours.push_back(cold_install(mock, m, tmp / "data"));
        std::printf("round %d: curl %.0f ms, install %.0f ms\n", r + 1, theirs.back(), ours.back());
    }
    double ratio = median(ours) / median(theirs);
    std::printf("cold install: %.0f ms (median of %d), curl --parallel: %.0f ms, ratio %.2f (target <= 1.2)\n",
                median(ours), rounds, median(theirs), ratio);

    // Re-verification of the installed version, warm caches.
    HttpClient client = mock.client();
    NullEventSink events;
    const fs::path root = tmp / "data";
    const std::size_t requests_before = mock.requests().size();
    std::vector<double> verify;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        auto version = load_version_json(root, client, "bench");
        auto libs = version ? install_game_files(root / "game", kParallel, root, client, *version, events)
                            : Result<std::vector<LibraryFile>>(std::unexpected(version.error()));
        verify.push_back(ms_since(start));
        if (!libs) {
            std::fprintf(stderr, "verify failed: %s\n", libs.error().text().c_str());
            return 1;
        }
    }
    std::printf("re-verification: median %.1f ms, best %.1f ms over 20 runs (target < 30 ms); requests made: %zu\n",
                median(verify), *std::min_element(verify.begin(), verify.end()),
                mock.requests().size() - requests_before);
    return 0;
}
