// Java runtimes: a warm look-up through "release" files, and a cold runtime
// download from a loopback mirror against curl's own parallel fetch of the
// same files.
//
// The synthetic runtime is shaped like Mojang's: about 300 files, one large
// module image (30 MiB), a dozen libraries of 0.5 to 2 MiB and small files
// for the rest, about 50 MiB in all; served by the loopback HTTPS mock under
// Mojang's real host names. Both sides fetch 8 files at once over HTTP/1.1;
// curl also fetches the index and the manifest, as the download does.
//
// Usage: java_bench [rounds]   (bench/java_bench.sh builds and runs it)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/events.hpp"
#include "launch/java.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

using namespace quillomere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kParallel = 8;

struct Mirror {
    std::vector<std::string> urls;  // every file, for curl
    std::vector<std::string> rels;  // where curl puts each one
    std::uint64_t bytes = 0;
};

Mirror build_mirror(test::MockHttps& mock) {
    Mirror m;
    std::mt19937 rng(17);
    std::string files;
    auto add = [&](const std::string& rel, std::size_t size, bool executable) {
        std::string body = rel;
        body.resize(std::max(size, rel.size()), static_cast<char>('a' + rel.size() % 26));
        if (rel == "release") body = "JAVA_VERSION=\"17.0.8\"\n";
        std::string sha = sha1_hex(body);
        std::string url = "https://piston-data.mojang.com/v1/objects/" + sha + "/" + fs::path(rel).filename().string();
        files += "\"" + rel + R"(":{"type":"file","executable":)" + (executable ? "true" : "false") +
                 R"(,"downloads":{"raw":{"url":")" + url + R"(","sha1":")" + sha + R"(","size":)" +
                 std::to_string(body.size()) + "}}},";
        m.bytes += body.size();
        m.urls.push_back(url);
        m.rels.push_back(rel);
        mock.serve(url, {.body = std::move(body)});
    };
    add("lib/modules", 30u << 20, false);
    add("release", 0, false);
    for (int i = 0; i < 12; ++i) add("lib/lib" + std::to_string(i) + ".so", 512'000 + rng() % 1'536'000, false);
    for (int i = 0; i < 20; ++i) add("bin/tool" + std::to_string(i), 12'000 + rng() % 20'000, true);
    add("bin/java", 12'000, true);
    for (int i = 0; i < 266; ++i)
        add("legal/mod" + std::to_string(i / 10) + "/file" + std::to_string(i), 1'000 + rng() % 40'000, false);
    std::string manifest = R"({"files":{"bin":{"type":"directory"},"lib":{"type":"directory"},)" + files +
                           R"("legal":{"type":"directory"}}})";
    const std::string manifest_url = "https://piston-meta.mojang.com/v1/packages/bench/manifest.json";
    mock.serve(manifest_url, {.body = manifest});
    std::string index = R"({"linux":{"java-runtime-gamma":[{"manifest":{"sha1":")" + sha1_hex(manifest) +
                        R"(","size":1,"url":")" + manifest_url + R"("}}]}})";
    mock.serve(kJavaRuntimeIndexUrl, {.body = index});
    m.urls.insert(m.urls.begin(), {kJavaRuntimeIndexUrl, manifest_url});
    m.rels.insert(m.rels.begin(), {"all.json", "manifest.json"});
    return m;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cold_download(const test::MockHttps& mock, const fs::path& root) {
    fs::remove_all(root);
    HttpClient client = mock.client();
    NullEventSink events;
    ::sync();
    auto start = Clock::now();
    auto java = download_java_runtime(events, client, root, "java-runtime-gamma");
    double ms = ms_since(start);
    if (!java) {
        std::fprintf(stderr, "download failed: %s\n", java.error().text().c_str());
        std::exit(1);
    }
    return ms;
}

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
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    test::TempDir tmp;
    test::MockHttps mock;
    Mirror m = build_mirror(mock);
    std::printf("synthetic runtime: %zu files, %.1f MiB\n", m.urls.size() - 2, m.bytes / 1048576.0);

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        theirs.push_back(curl_fetch(mock, m, tmp / "curl"));
        ours.push_back(cold_download(mock, tmp / "data"));
        std::printf("round %d: curl %.0f ms, download_java_runtime %.0f ms\n", r + 1, theirs.back(), ours.back());
    }
    std::printf("cold download: %.0f ms (median of %d), curl --parallel-max %d: %.0f ms, ratio %.2f (target <= 1.1)\n",
                median(ours), rounds, kParallel, median(theirs), median(ours) / median(theirs));

    // Warm look-up: the downloaded runtime is found through its release file.
    // The probe counts every process the search would start.
    std::atomic<int> started{0};
    JavaEnv env = process_java_env();
    JavaProbe real = env.probe;
    env.probe = [&](const fs::path& program, std::stop_token stop) -> std::optional<std::string> {
        ++started;
        return real ? real(program, stop) : std::nullopt;
    };
    const fs::path root = tmp / "data";
    std::vector<double> warm;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto java = find_java(std::nullopt, root / "runtimes", 17, env);
        warm.push_back(ms_since(start));
        if (!java) {
            std::fprintf(stderr, "look-up failed: %s\n", java.error().text().c_str());
            return 1;
        }
    }
    std::printf("warm look-up: %.3f ms (median of 200), processes started: %d (target < 2 ms, 0)\n", median(warm),
                started.load());
    return 0;
}
