// Modpack install benchmark on loopback: a Modrinth pack of 200 files of
// 1 MiB (random bytes) and 2,000 override files of 1-4 KiB, its catalogue
// entry and its archive served over HTTPS by the test mock service.
//   (a) install_modrinth_pack with width 16, from the catalogue look-up to
//       the last file, beside the same transfers by
//       `curl --parallel --parallel-max 16` plus `unzip` of the overrides,
//       run one after the other in each round;
//   (b) the re-run check: the pack's download batch with every file in
//       place, beside a plain stat of the same files.
// Figures are medians.
//
// Usage: pack_bench [--rounds R] [--dir D]   (bench/pack.sh builds and runs it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/events.hpp"
#include "child_process.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "net/hosts.hpp"
#include "packs/pack_frame.hpp"
#include "packs/pack_install.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using namespace quillomere;
using Clock = std::chrono::steady_clock;
using J = nlohmann::ordered_json;

namespace {

// Elapsed time since `t` on the steady clock, in fractional milliseconds.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sorts a copy and takes the element at size/2: the 4th smallest of 7 values, or the upper of the
// two middle values for an even count.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each byte is the low 8 bits of one 64-bit draw, so 1 MiB costs 1,048,576 draws; with the fixed
// seed below, every run builds the same bodies.
std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // With "--measure" and at least one more argument, the whole command line goes to
    // bench::measure_main and none of the set-up below runs.
    if (argc >= 3 && std::string(argv[1]) == "--measure") return bench::measure_main(argc, argv);
    int rounds = 3;
    fs::path work = fs::temp_directory_path() / "qm-pack-bench";
    // Options are read in pairs; a trailing option without a value is ignored, and an unknown name
    // skips its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (opt == "--dir") work = argv[i + 1];
    }
    // Emptied first, so files from an earlier run never count as already in place.
    fs::remove_all(work);
    fs::create_directories(work);

    test::MockHttps mock;
    // A fixed seed keeps the archive, its hashes and the override sizes the same from run to run.
    std::mt19937_64 rng(20261214);
    J files = J::array();
    std::vector<std::string> urls;
    for (int i = 0; i < 200; ++i) {
        std::string body = random_bytes(rng, 1 << 20);
        std::string url = "https://cdn.modrinth.com/data/BENCH/versions/1/mod-" + std::to_string(i) + ".jar";
        files.push_back({{"path", "mods/mod-" + std::to_string(i) + ".jar"},
                         {"hashes", {{"sha1", sha1_hex(body)}}},
                         {"downloads", {url}},
                         {"fileSize", body.size()}});
        urls.push_back(url);
        mock.serve(url, {.body = std::move(body)});
    }
    test::ZipBuilder zip;
    zip.add("modrinth.index.json",
            J{{"name", "Bench"}, {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}}, {"files", files}}
                .dump());
    // Sizes from 1024 to 4096 bytes inclusive; i/100 puts 100 files in each of 20 folders, group-0
    // to group-19.
    std::uniform_int_distribution<std::size_t> small(1024, 4096);
    for (int i = 0; i < 2000; ++i)
        zip.add("overrides/config/group-" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".toml",
                std::string(small(rng), static_cast<char>('a' + i % 26)));
    // Serialised once, so the size and sha1 in the catalogue entry match the bytes the mock
    // serves.
    const std::string archive = zip.bytes();
    const std::string pack_url = "https://cdn.modrinth.com/data/BENCH/versions/1/bench.mrpack";
    mock.serve(pack_url, {.body = archive});
    J file{{"url", pack_url}, {"filename", "bench.mrpack"}, {"primary", true}, {"size", archive.size()},
           {"hashes", {{"sha1", sha1_hex(archive)}}}};
    J version{{"id", "bench1"}, {"name", "Bench"}, {"version_number", "1"}, {"game_versions", {"1.20.1"}},
              {"loaders", {"fabric"}}, {"date_published", "2026-01-01T00:00:00Z"}, {"files", {file}}};
    // The version listing is a one-element array, so the install resolves "bench1" against this
    // entry only.
    mock.serve("https://api.modrinth.com/v2/project/BENCH/version", {.body = J::array({version}).dump()});
    std::printf("pack: 200 files of 1 MiB, 2,000 overrides (archive %.1f MiB); %d rounds\n",
                static_cast<double>(archive.size()) / (1 << 20), rounds);

    // curl fetches the archive and the 200 files with the same width; unzip
    // then writes the overrides.
    const fs::path curl_config = work / "curl.cfg";
    // --connect-to sends the CDN host's port 443 to the mock's loopback port, --cacert trusts the
    // mock's certificate and --noproxy "*" bypasses proxy settings, so curl fetches the same URLs
    // as the install.
    std::vector<std::string> curl_args = {"curl", "--parallel", "--parallel-max", "16", "--http1.1", "--silent",
                                          "--no-progress-meter", "--show-error", "--fail", "--create-dirs", "--noproxy", "*",
                                          "--cacert", test::MockHttps::ca_file().string(), "--config",
                                          curl_config.string(), "--connect-to",
                                          std::string(hosts::kModrinthCdn) + ":443:127.0.0.1:" +
                                              std::to_string(mock.port())};

    HttpClient client = mock.client();
    NullEventSink sink;
    // The lock and signal outlive the loop and are shared by every round's run_pack_frame through
    // PackSlot.
    std::mutex slot_lock;
    std::optional<StopSignal> slot_signal;
    Settings settings = default_settings();
    // Width 16 matches curl's --parallel-max, so both sides run the same number of transfers at
    // once.
    settings.parallel_downloads = 16;
    std::vector<double> ours_ms, curl_ms, unzip_ms;
    fs::path last_game;
    for (int r = 0; r < rounds; ++r) {
        // Fresh folders each round, so every install downloads all 200 files rather than finding
        // them in place.
        const fs::path root = work / ("root-" + std::to_string(r)), ref = work / ("ref-" + std::to_string(r));
        {
            // Rewritten each round because the outputs point into that round's ref folder; closing
            // the scope flushes the file before curl reads it.
            std::ofstream cfg(curl_config);
            cfg << "url = \"" << pack_url << "\"\noutput = \"" << (ref / "bench.mrpack").string() << "\"\n";
            for (std::size_t i = 0; i < urls.size(); ++i)
                cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (ref / "mods" / ("mod-" + std::to_string(i) + ".jar")).string() << "\"\n";
        }
        ::sync();
        bench::Run c = bench::spawn_and_measure(curl_args);
        if (c.status != 0) {
            std::fprintf(stderr, "curl failed (%d)\n", c.status);
            return 1;
        }
        bench::Run u = bench::spawn_and_measure({"unzip", "-q", "-o", (ref / "bench.mrpack").string(), "overrides/*",
                                                 "-d", (ref / "unpacked").string()});
        if (u.status != 0) {
            std::fprintf(stderr, "unzip failed (%d)\n", u.status);
            return 1;
        }
        ::sync();
        // Timed from the catalogue look-up to the last file written, since run_pack_frame runs the
        // whole install inside the lambda.
        auto t0 = Clock::now();
        auto installed = run_pack_frame<Instance>(PackSlot{slot_lock, slot_signal}, root,
                                                  [&](std::stop_token stop, CreatedInstances& created) {
            PackEnv env{root, client, sink, stop, [&] { return settings; }, &created};
            return install_modrinth_pack(env, "BENCH", "bench1", std::nullopt);
        });
        double ms = ms_since(t0);
        if (!installed) {
            std::fprintf(stderr, "install failed: %s\n", installed.error().text().c_str());
            return 1;
        }
        // Only the last round's game folder is kept for the re-run check below.
        last_game = instance_game_dir(root, installed->id);
        ours_ms.push_back(ms);
        curl_ms.push_back(c.wall_ms);
        unzip_ms.push_back(u.wall_ms);
        // Example: install 900 ms against curl 700 ms plus unzip 200 ms gives ratio 900 / 900 =
        // 1.00.
        std::printf("round %d: install %.0f ms; curl %.0f ms + unzip %.0f ms = %.0f ms (ratio %.2f)\n", r + 1, ms,
                    c.wall_ms, u.wall_ms, c.wall_ms + u.wall_ms, ms / (c.wall_ms + u.wall_ms));
    }

    // The re-run: every file of the pack is in place with its size.
    std::vector<DownloadJob> jobs;
    // One job per index entry, pointing at the last install's files with their URL, size and sha1,
    // as the install's own batch would.
    for (const J& f : files)
        jobs.push_back({f["downloads"][0], last_game / f["path"].get<std::string>(), f["fileSize"].get<std::uint64_t>(),
                        f["hashes"]["sha1"].get<std::string>()});
    std::vector<double> check_ms, stat_ms;
    // Seven rounds, whatever --rounds says.
    for (int i = 0; i < 7; ++i) {
        auto t = Clock::now();
        if (!download_pack_files(sink, client, jobs, 16)) return 1;
        check_ms.push_back(ms_since(t));
        t = Clock::now();
        std::uint64_t total = 0;
        for (const auto& j : jobs) {
            struct stat st;
            if (::stat(j.dest.c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
        }
        stat_ms.push_back(ms_since(t));
        // The stat total must equal 200 × 1,048,576 = 209,715,200 bytes, proving every file is
        // there at full size.
        if (total != 200ull << 20) return 1;
    }
    // The reference is the sum of two medians, not the median of per-round sums; e.g. curl 700 and
    // unzip 200 give 900.
    const double o = median(ours_ms), ref = median(curl_ms) + median(unzip_ms);
    std::printf("\ninstall, width 16 (median of %d): %.0f ms; curl --parallel-max 16 %.0f ms + unzip %.0f ms = %.0f ms; "
                "ratio %.2f\n",
                rounds, o, median(curl_ms), median(unzip_ms), ref, o / ref);
    std::printf("re-run check, 200 files in place (median of 7): %.2f ms; plain stat of the 200 files %.2f ms\n",
                median(check_ms), median(stat_ms));
    // Removes every round's root and ref folder and the curl config.
    fs::remove_all(work);
    return 0;
}
