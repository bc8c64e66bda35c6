// Download engine benchmark on loopback: a synthetic game-version mirror
// (about 4,000 asset objects of 1-64 KiB and one 20 MiB client jar) served
// over HTTPS by the test mock service, fetched
//   (a) cold by download_batch with limit 16 and by
//       `curl --parallel --parallel-max 16` with the same list, side by side;
//   (b) warm by download_batch (every file present with its size);
//   (c) with the CPU time and peak resident memory of each fetching process
//       and the threads download_batch's process started.
// Each fetch runs in its own process, so the server's share is not counted.
// Rounds alternate curl and download_batch; figures are medians.
//
// Usage: download_bench [--objects N] [--rounds R] [--dir D]
// (bench/download.sh builds and runs it.)
// Internal: download_bench --client <jobs file> <port> <ca file> <dest> <warm runs>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "net/download.hpp"
#include "net/hosts.hpp"
#include "child_process.hpp"
#include "mock_https.hpp"

namespace fs = std::filesystem;
using namespace quillomere;
using Clock = std::chrono::steady_clock;

namespace {

// One file of the mirror: the URL the mock serves it at, its path below the destination folder,
// its size in bytes and its SHA-1 hex; main writes these four fields one record per line to the
// jobs file and run_client reads them back in the same order.
struct Entry {
    std::string url;
    std::string rel;  // destination below the target folder
    std::uint64_t size;
    std::string sha1;
};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ---- Client side (a separate process) ----------------------------------------

int run_client(const std::string& jobs_file, int port, const std::string& ca_file, const fs::path& dest, int warm_runs) {
    // Records are read as four whitespace-separated fields, in the order main writes them; reading
    // stops at the first record that does not parse.
    std::ifstream in(jobs_file);
    std::vector<DownloadJob> jobs;
    std::string url, rel, sha1;
    std::uint64_t size;
    while (in >> url >> rel >> size >> sha1) jobs.push_back({url, dest / rel, size, sha1});
    std::ifstream ca(ca_file);
    std::stringstream pem;
    pem << ca.rdbuf();
    // Each known host is sent to the mock's loopback port, and the mock's CA is added so its
    // certificates verify.
    TransportOverride transport;
    for (auto host : hosts::kAllHosts)
        transport.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(port));
    transport.extra_ca_pem = pem.str();
    auto client = build_http_client_for_tests(transport);
    if (!client) {
        std::cerr << client.error().text() << "\n";
        return 1;
    }
    NullEventSink sink;
    // The first batch is the cold fetch into an empty destination; the warm_runs batches that
    // follow find every file present, and their median is the second number printed (0.0 when
    // warm_runs is 0).
    auto t0 = Clock::now();
    auto status = download_batch(sink, *client, "assets", jobs, 16);
    double cold = ms_since(t0);
    if (!status) {
        std::cerr << "batch failed: " << status.error().text() << "\n";
        return 1;
    }
    std::vector<double> warm;
    for (int i = 0; i < warm_runs; ++i) {
        auto t = Clock::now();
        if (!download_batch(sink, *client, "assets", jobs, 16)) return 1;
        warm.push_back(ms_since(t));
    }
    std::sort(warm.begin(), warm.end());
    // One line, "cold warm threads", which main reads back with sscanf; the thread count includes
    // every pthread_create of this process, the libraries' own threads too.
    std::printf("%.1f %.2f %d\n", cold, warm.empty() ? 0.0 : warm[warm.size() / 2], bench::threads_started());
    return 0;
}

// ---- Orchestration ------------------------------------------------------------

using bench::Run;

// Sorts its copy and takes the upper middle element: of 4 values it returns the one at index 2,
// the higher of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // "--measure" is the helper from child_process.hpp, so a measured child is exec'd from a small
    // process; "--client" needs its five arguments, hence argc of at least 7.
    if (argc >= 3 && std::string(argv[1]) == "--measure") return bench::measure_main(argc, argv);
    if (argc >= 7 && std::string(argv[1]) == "--client")
        return run_client(argv[2], std::atoi(argv[3]), argv[4], argv[5], std::atoi(argv[6]));

    int objects = 4000;
    int rounds = 3;
    fs::path work = fs::temp_directory_path() / "qm-download-bench";
    // Options come in pairs; unknown ones are skipped, and a last option without a value is not
    // read.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--objects") objects = std::atoi(argv[i + 1]);
        else if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (opt == "--dir") work = argv[i + 1];
    }
    // The work folder is emptied first so files left by an earlier run cannot turn the cold fetch
    // into a warm one.
    fs::remove_all(work);
    fs::create_directories(work);

    // The mirror: asset objects named by their hash below a two-letter
    // folder, and a client jar.
    test::MockHttps mock;
    // A fixed seed gives the same sizes and bytes, and so the same hashes, in every run.
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<std::size_t> size_dist(1024, 64 * 1024);
    std::vector<Entry> entries;
    std::uint64_t total_bytes = 0;
    for (int i = 0; i < objects; ++i) {
        std::string body(size_dist(rng), '\0');
        for (auto& c : body) c = static_cast<char>(rng());
        std::string sha = sha1_hex(body);
        // Named by SHA-1 below a folder of its first two hex digits: a hash beginning "ab" lands
        // in "objects/ab/<hash>".
        std::string rel = "objects/" + sha.substr(0, 2) + "/" + sha;
        std::string url = "https://" + std::string(hosts::kMojangResources) + "/" + sha.substr(0, 2) + "/" + sha;
        total_bytes += body.size();
        entries.push_back({url, rel, body.size(), sha});
        mock.serve(url, {.body = std::move(body)});
    }
    {
        // 20u << 20 is 20 MiB of random bytes.
        std::string jar(20u << 20, '\0');
        for (auto& c : jar) c = static_cast<char>(rng());
        std::string sha = sha1_hex(jar);
        std::string url = "https://" + std::string(hosts::kMojangData) + "/v1/objects/" + sha + "/client.jar";
        total_bytes += jar.size();
        entries.push_back({url, "versions/1.21/1.21.jar", jar.size(), sha});
        mock.serve(url, {.body = std::move(jar)});
    }

    fs::path jobs_file = work / "jobs.txt";
    fs::path curl_config = work / "curl.cfg";
    fs::path ca_file = test::MockHttps::ca_file();
    {
        std::ofstream jobs(jobs_file);
        for (const auto& e : entries) jobs << e.url << ' ' << e.rel << ' ' << e.size << ' ' << e.sha1 << '\n';
    }
    // Each entry becomes a "url" and "output" pair for curl's config file; --create-dirs in the
    // arguments makes the folders.
    auto write_curl_config = [&](const fs::path& dest) {
        std::ofstream cfg(curl_config);
        for (const auto& e : entries) cfg << "url = \"" << e.url << "\"\noutput = \"" << (dest / e.rel).string() << "\"\n";
    };
    // curl is held to HTTP/1.1 with proxies off, trusts the mock's CA, and --fail turns an HTTP
    // error into a nonzero status.
    std::vector<std::string> curl_args = {"curl", "--parallel", "--parallel-max", "16", "--http1.1", "--silent",
                                          "--show-error", "--fail", "--create-dirs", "--noproxy", "*",
                                          "--cacert", ca_file.string(), "--config", curl_config.string()};
    // Only these two hosts are redirected for curl, as every mirror URL uses one of them.
    for (auto host : {hosts::kMojangResources, hosts::kMojangData}) {
        curl_args.push_back("--connect-to");
        curl_args.push_back(std::string(host) + ":443:127.0.0.1:" + std::to_string(mock.port()));
    }
    // The program's own path, so both the helper and the client are this same executable.
    std::string self = fs::canonical("/proc/self/exe").string();
    std::printf("mirror: %d objects + 20 MiB jar, %.1f MiB in all; %d rounds\n", objects,
                static_cast<double>(total_bytes) / (1 << 20), rounds);

    std::vector<double> curl_ms, ours_ms, curl_cpu, ours_cpu, curl_rss, ours_rss, threads;
    for (int r = 0; r < rounds; ++r) {
        // Each round empties both destinations and calls sync before each fetch, so the flushing
        // of earlier writes falls outside the timing.
        fs::path curl_dest = work / "curl", ours_dest = work / "ours";
        fs::remove_all(curl_dest);
        fs::remove_all(ours_dest);
        write_curl_config(curl_dest);
        ::sync();
        // Through the helper, so the peak memory reported is the fetching child's alone.
        auto measured = [&](std::vector<std::string> args) { return bench::measured(self, std::move(args)); };
        Run c = measured(curl_args);
        if (c.status != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", c.status);
            return 1;
        }
        ::sync();
        // A warm count of "0" makes the client do only the cold batch; the compared time is the
        // helper's wall time for the whole client process, HTTP client set-up included.
        Run o = measured({self, "--client", jobs_file.string(), std::to_string(mock.port()),
                                   ca_file.string(), ours_dest.string(), "0"});
        if (o.status != 0) {
            std::fprintf(stderr, "download_batch failed (%d)\n", o.status);
            return 1;
        }
        double cold = 0, warm_unused = 0;
        int started = 0;
        // Only the thread count is used from the client's own line; the timing taken is the
        // helper's.
        std::sscanf(o.out.c_str(), "%lf %lf %d", &cold, &warm_unused, &started);
        curl_ms.push_back(c.wall_ms);
        ours_ms.push_back(o.wall_ms);
        curl_cpu.push_back(c.cpu_ms);
        ours_cpu.push_back(o.cpu_ms);
        // ru_maxrss comes in kilobytes, so dividing by 1024 gives MiB.
        curl_rss.push_back(c.max_rss_kb / 1024.0);
        ours_rss.push_back(o.max_rss_kb / 1024.0);
        threads.push_back(started);
        std::printf("round %d: curl %.0f ms (CPU %.0f ms, %.1f MiB), download_batch %.0f ms (%.2fx; CPU %.0f ms, "
                    "%.2fx; %.1f MiB; %d threads started)\n",
                    r + 1, c.wall_ms, c.cpu_ms, c.max_rss_kb / 1024.0, o.wall_ms, o.wall_ms / c.wall_ms, o.cpu_ms,
                    o.cpu_ms / c.cpu_ms, o.max_rss_kb / 1024.0, started);
    }
    // Warm: every file is present with its size.
    Run warm = bench::spawn_and_measure({self, "--client", jobs_file.string(), std::to_string(mock.port()), ca_file.string(),
                                  (work / "ours").string(), "7"});
    // Stays 0 when the warm client fails.
    double warm_ms = 0;
    if (warm.status == 0) {
        double cold_again = 0;
        std::sscanf(warm.out.c_str(), "%lf %lf", &cold_again, &warm_ms);
    }
    // Ratios are download_batch over curl: above 1 means download_batch took more.
    double c_med = median(curl_ms), o_med = median(ours_ms);
    std::printf("\ncold, limit 16 (median of %d): download_batch %.0f ms, curl --parallel-max 16 %.0f ms, ratio %.2f\n",
                rounds, o_med, c_med, o_med / c_med);
    std::printf("CPU (median): download_batch %.0f ms, curl %.0f ms, ratio %.2f\n", median(ours_cpu),
                median(curl_cpu), median(ours_cpu) / median(curl_cpu));
    std::printf("threads started by download_batch's process (median): %.0f\n", median(threads));
    std::printf("warm, %zu files present (median of 7): %.1f ms\n", entries.size(), warm_ms);
    std::printf("peak memory (median): download_batch process %.1f MiB, curl %.1f MiB, ratio %.2f\n",
                median(ours_rss), median(curl_rss), median(ours_rss) / median(curl_rss));
    // The mirror's files are removed again, both destination folders with them.
    fs::remove_all(work);
    return 0;
}
