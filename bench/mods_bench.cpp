// Mod identification and the update check against the loopback catalogue,
// with the page cache warm (every file read once before the rounds):
//   (a) identify_mods over 300 unknown mods of 1 MiB each (one look-up of
//       300 hashes, three project requests), "mods.json" removed before each
//       round; references: `sha1sum` and `openssl sha1` over the same
//       300 files;
//   (b) identify_mods with every mod known (no request at all); reference:
//       a bare walk of the mods folder (list and stat every entry);
//   (c) the update check over 450 mods of 1 MiB each (three requests of 200,
//       200 and 50 hashes, every mod offered a newer version); references:
//       `sha1sum` and `openssl sha1` over the same 450 files.
// Figures are medians of the rounds; references run in the same rounds.
//
// Usage: mods_bench [rounds] (default 7); bench/mods.sh builds and runs it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "content/identify.hpp"
#include "content/metadata.hpp"
#include "content/mod_update.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

using namespace quillomere;
namespace fx = test::fx;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes `count` mods of 1 MiB of random bytes into the folder.
void fill(const fs::path& dir, int count, std::mt19937_64& rng) {
    fs::create_directories(dir);
    std::string body(1u << 20, '\0');
    for (int i = 0; i < count; ++i) {
        for (std::size_t at = 0; at < body.size(); at += 8) {
            const std::uint64_t r = rng();
            std::memcpy(body.data() + at, &r, 8);
        }
        char name[32];
        std::snprintf(name, sizeof name, "mod-%03d.jar", i);
        test::write_text(dir / name, body);
    }
}

// `tool` is "sha1sum" or "openssl sha1" (the library the launcher hashes with).
double hash_ms(const fs::path& dir, const char* tool = "sha1sum") {
    const std::string command = "cd '" + dir.string() + "' && " + tool + " *.jar > /dev/null";
    const auto t = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", tool);
    return ms_since(t);
}

std::size_t bare_walk(const fs::path& dir) {
    std::size_t n = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++n;
    }
    ::closedir(d);
    return n;
}

// Modrinth on loopback: every hash is known; the look-up names project
// "p<first 8 hash characters>", the update request offers a newer file.
void serve_catalogue(test::MockHttps& mock) {
    mock.route(fx::kModrinth + "/version_files", [](const test::RecordedRequest& r) {
        fx::J out = fx::J::object();
        const nlohmann::json body = nlohmann::json::parse(r.body);
        for (std::string h : body["hashes"])
            out[h] = fx::with(fx::modrinth_version("v" + h.substr(0, 8)), "project_id", "p" + h.substr(0, 8));
        return fx::json_reply(out);
    });
    mock.route(fx::kModrinth + "/projects", [](const test::RecordedRequest& r) {
        std::vector<fx::J> out;
        for (std::size_t at = r.path.find("%22p"); at != std::string::npos; at = r.path.find("%22p", at + 12))
            out.push_back(fx::modrinth_project("p" + r.path.substr(at + 4, 8)));
        return fx::json_reply(fx::array(std::move(out)));
    });
    mock.route(fx::kModrinth + "/version_files/update", [](const test::RecordedRequest& r) {
        fx::J out = fx::J::object();
        const nlohmann::json body = nlohmann::json::parse(r.body);
        for (std::string h : body["hashes"]) {
            fx::J v = fx::with(fx::modrinth_version("v" + h.substr(0, 8)), "project_id", "p" + h.substr(0, 8));
            v["files"][0]["filename"] = "new-" + h.substr(0, 8) + ".jar";
            v["files"][0]["hashes"]["sha1"] = std::string(40, 'f');
            out[h] = std::move(v);
        }
        return fx::json_reply(out);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    test::MockHttps mock;
    serve_catalogue(mock);
    const HttpClient client = mock.client();
    test::TempDir root;
    std::mt19937_64 rng(20261214);
    const Instance small{.id = "idf", .name = "Identify", .mc_version = "1.20.1", .loader = Loader::fabric};
    const Instance big{.id = "upd", .name = "Update", .mc_version = "1.20.1", .loader = Loader::fabric};
    for (const Instance& i : {small, big})
        if (!save_instance(root.path(), i)) return 1;
    fill(mods_dir(root.path(), small.id), 300, rng);
    fill(mods_dir(root.path(), big.id), 450, rng);
    // Warm the page cache and the client's connection.
    hash_ms(mods_dir(root.path(), small.id));
    hash_ms(mods_dir(root.path(), big.id));
    if (!identify_unknown_mods(root.path(), client, small.id)) return 1;

    std::vector<double> unknown, hashed, hashed_ssl, known, walked, checked, hashed_big, hashed_big_ssl;
    std::size_t stored = 0, offered = 0, requests_known = 0, walk_entries = 0;
    std::size_t requests_unknown = 0, requests_check = 0;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(mods_json_path(root.path(), small.id));
        std::size_t before = mock.requests().size();
        auto t = Clock::now();
        auto count = identify_unknown_mods(root.path(), client, small.id);
        unknown.push_back(ms_since(t));
        if (!count) {
            std::fprintf(stderr, "identify failed: %s\n", count.error().text().c_str());
            return 1;
        }
        stored = *count;
        requests_unknown = mock.requests().size() - before;
        hashed.push_back(hash_ms(mods_dir(root.path(), small.id)));
        hashed_ssl.push_back(hash_ms(mods_dir(root.path(), small.id), "openssl sha1"));

        before = mock.requests().size();
        t = Clock::now();
        if (!identify_unknown_mods(root.path(), client, small.id)) return 1;
        known.push_back(ms_since(t));
        requests_known = mock.requests().size() - before;
        t = Clock::now();
        walk_entries = bare_walk(mods_dir(root.path(), small.id));
        walked.push_back(ms_since(t));

        before = mock.requests().size();
        t = Clock::now();
        auto found = find_mod_updates(root.path(), client, big);
        checked.push_back(ms_since(t));
        if (!found) {
            std::fprintf(stderr, "update check failed: %s\n", found.error().text().c_str());
            return 1;
        }
        offered = found->size();
        requests_check = mock.requests().size() - before;
        hashed_big.push_back(hash_ms(mods_dir(root.path(), big.id)));
        hashed_big_ssl.push_back(hash_ms(mods_dir(root.path(), big.id), "openssl sha1"));
    }

    std::printf("rounds: %d (medians)\n", rounds);
    std::printf("identify, 300 unknown mods of 1 MiB: %.1f ms, %zu entries, %zu requests (target: under 500 ms)\n",
                median(unknown), stored, requests_unknown);
    std::printf("  sha1sum over the same files: %.1f ms (identify: %.2f times sha1sum)\n", median(hashed),
                median(unknown) / median(hashed));
    std::printf("  openssl sha1 over the same files: %.1f ms (identify: %.2f times openssl)\n", median(hashed_ssl),
                median(unknown) / median(hashed_ssl));
    std::printf("identify, every mod known: %.3f ms, %zu requests (target: under 20 ms)\n", median(known),
                requests_known);
    std::printf("  bare walk of the mods folder (%zu entries): %.3f ms (identify: %.1f times the walk)\n",
                walk_entries, median(walked), median(known) / median(walked));
    std::printf("update check, 450 mods of 1 MiB: %.1f ms, %zu offered, %zu requests (target: under 600 ms)\n",
                median(checked), offered, requests_check);
    std::printf("  sha1sum over the same files: %.1f ms (check: %.2f times sha1sum)\n", median(hashed_big),
                median(checked) / median(hashed_big));
    std::printf("  openssl sha1 over the same files: %.1f ms (check: %.2f times openssl)\n", median(hashed_big_ssl),
                median(checked) / median(hashed_big_ssl));
    return 0;
}
