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
// Every fetch runs in a process of its own (the server stays in this one), so
// each side's wall time, CPU time and peak memory are its own; rounds
// alternate curl and the install, and the figures are medians. The
// re-verification runs 20 times inside one process, beside a plain stat() of
// every installed file in the same process as its reference.
//
// Usage: install_bench [rounds]   (bench/install_bench.sh builds and runs it)
// Internal: install_bench --client <port> <ca file> <data root> cold|warm

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/digest.hpp"
#include "base/events.hpp"
#include "base/fsutil.hpp"
#include "game/install.hpp"
#include "mock_https.hpp"
#include "game/versions.hpp"
#include "net/hosts.hpp"
#include "child_process.hpp"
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

// ---- The fetching process ----------------------------------------------------

HttpClient client_for(int port, const std::string& ca_file) {
    TransportOverride transport;
    for (auto host : hosts::kAllHosts)
        transport.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
    auto pem = read_file(ca_file);
    if (pem) transport.extra_ca_pem = *pem;
    auto client = build_http_client_for_tests(transport);
    if (!client) {
        std::fprintf(stderr, "client: %s\n", client.error().text().c_str());
        std::exit(1);
    }
    return std::move(*client);
}

Result<std::vector<LibraryFile>> install(const HttpClient& client, const fs::path& root) {
    NullEventSink events;
    auto version = load_version_json(root, client, "bench");
    if (!version) return std::unexpected(version.error());
    return install_game_files(root / "game", kParallel, root, client, *version, events);
}

// Cold: one install into the prepared data root; prints its milliseconds and
// the threads the process started. Warm: 20 re-verifications and 20 stat
// passes over every installed file, interleaved; prints both medians.
int run_client(int port, const std::string& ca_file, const fs::path& root, const std::string& mode) {
    auto start = Clock::now();
    HttpClient client = client_for(port, ca_file);
    double build_ms = ms_since(start);
    if (mode == "cold") {
        auto libs = install(client, root);
        double ms = ms_since(start);
        if (!libs) {
            std::fprintf(stderr, "install failed: %s\n", libs.error().text().c_str());
            return 1;
        }
        std::printf("%.1f %d %.3f\n", ms, bench::threads_started(), build_ms);
        return 0;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::vector<double> verify, stat_pass;
    for (int i = 0; i < 20; ++i) {
        auto t = Clock::now();
        auto libs = install(client, root);
        verify.push_back(ms_since(t));
        if (!libs) {
            std::fprintf(stderr, "verify failed: %s\n", libs.error().text().c_str());
            return 1;
        }
        t = Clock::now();
        std::size_t present = 0;
        for (const auto& f : files) {
            struct stat st {};
            if (::stat(f.c_str(), &st) == 0) ++present;
        }
        stat_pass.push_back(ms_since(t));
        if (present != files.size()) return 1;
    }
    std::printf("%.2f %.2f %zu\n", median(verify), median(stat_pass), files.size());
    return 0;
}

// ---- curl ------------------------------------------------------------------------

std::vector<std::string> curl_command(const test::MockHttps& mock, const Mirror& m, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path config = dir.parent_path() / "curl.config";
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i < m.urls.size(); ++i)
            out << "url = \"" << m.urls[i] << "\"\noutput = \"" << (dir / m.rels[i]).string() << "\"\n";
    }
    std::vector<std::string> cmd = {"curl", "--silent", "--show-error", "--no-progress-meter", "--fail",
                                    "--parallel", "--parallel-max", std::to_string(kParallel), "--http1.1",
                                    "--create-dirs", "--noproxy", "*", "--cacert", test::MockHttps::ca_file().string()};
    for (const auto& c : mock.connect_to()) {
        cmd.push_back("--connect-to");
        cmd.push_back(c);
    }
    cmd.push_back("--config");
    cmd.push_back(config.string());
    return cmd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--measure") return bench::measure_main(argc, argv);
    if (argc >= 6 && std::string(argv[1]) == "--client") return run_client(std::atoi(argv[2]), argv[3], argv[4], argv[5]);
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("https_proxy");
    test::TempDir tmp;
    test::MockHttps mock;
    Mirror m = build_mirror(mock);
    std::printf("synthetic version: %zu files, %.1f MiB (%d objects, %d libraries, client jar %zu MiB)\n",
                m.urls.size(), m.bytes / 1048576.0, kObjects, kLibraries, kClientJar >> 20);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string ca = test::MockHttps::ca_file().string();
    const fs::path root = tmp / "data";

    std::vector<double> ours, theirs, ours_cpu, their_cpu, ours_rss, their_rss, threads, build;
    for (int r = 0; r < rounds; ++r) {
        auto curl = curl_command(mock, m, tmp / "curl");
        // Nothing left to write back from before (the other side's files, the
        // removal): a flush to disk would wait for it.
        ::sync();
        bench::Run c = bench::measured(self, curl);
        if (c.status != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", c.status);
            return 1;
        }
        fs::remove_all(root);
        test::write_text(root / "versions/bench/bench.json", m.version_json);
        ::sync();
        bench::Run o = bench::measured(self, {self, "--client", std::to_string(mock.port()), ca, root.string(), "cold"});
        double inner = 0, build_ms = 0;
        int started = 0;
        if (o.status != 0 || std::sscanf(o.out.c_str(), "%lf %d %lf", &inner, &started, &build_ms) != 3) {
            std::fprintf(stderr, "install failed (%d)\n", o.status);
            return 1;
        }
        theirs.push_back(c.wall_ms);
        ours.push_back(o.wall_ms);
        their_cpu.push_back(c.cpu_ms);
        ours_cpu.push_back(o.cpu_ms);
        their_rss.push_back(c.max_rss_kb / 1024.0);
        ours_rss.push_back(o.max_rss_kb / 1024.0);
        threads.push_back(started);
        build.push_back(build_ms);
        std::printf("round %d: curl %.0f ms (CPU %.0f ms, %.1f MiB), install %.0f ms (CPU %.0f ms, %.1f MiB, "
                    "%d threads started, client built in %.2f ms)\n",
                    r + 1, c.wall_ms, c.cpu_ms, c.max_rss_kb / 1024.0, o.wall_ms, o.cpu_ms, o.max_rss_kb / 1024.0,
                    started, build_ms);
    }
    std::printf("\ncold install, medians of %d rounds (process start to exit on both sides):\n", rounds);
    std::printf("  wall: install %.0f ms, curl --parallel %.0f ms, ratio %.2f (target <= 1.0)\n", median(ours),
                median(theirs), median(ours) / median(theirs));
    std::printf("  CPU:  install %.0f ms, curl %.0f ms, ratio %.2f (target <= 1.1)\n", median(ours_cpu),
                median(their_cpu), median(ours_cpu) / median(their_cpu));
    std::printf("  peak memory: install %.1f MiB, curl %.1f MiB (target <= 20 MiB)\n", median(ours_rss),
                median(their_rss));
    std::printf("  threads started by the install's process: %.0f (target <= 20)\n", median(threads));
    std::printf("  building the client on the calling thread: %.2f ms (target < 5 ms)\n", median(build));

    // Re-verification of the installed version, warm caches, in one process.
    const std::size_t requests_before = mock.requests().size();
    bench::Run w = bench::spawn_and_measure({self, "--client", std::to_string(mock.port()), ca, root.string(), "warm"});
    double verify = 0, stat_pass = 0;
    std::size_t files = 0;
    if (w.status != 0 || std::sscanf(w.out.c_str(), "%lf %lf %zu", &verify, &stat_pass, &files) != 3) {
        std::fprintf(stderr, "verify failed (%d)\n", w.status);
        return 1;
    }
    std::printf("re-verification: median %.1f ms of 20 runs (target < 10 ms); a stat() of each of the %zu files: "
                "%.1f ms, ratio %.2f; requests made: %zu\n",
                verify, files, stat_pass, verify / stat_pass, mock.requests().size() - requests_before);
    return 0;
}
