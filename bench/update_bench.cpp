// Self-update benchmark on loopback: a 200 MiB AppImage published by a local
// update server (the test mock service in plain-http mode, named through
// QUILLOMERE_UPDATE_URL) and applied by apply_update (manifest, streamed
// download through SHA-256, flush, mode, rename), against the reference
// `curl -o` fetching the same file from the same server. A 20 MiB apply is
// measured too, to show that memory does not grow with the file. Each fetch
// runs in its own process, so the server's memory is not counted.
//
// Usage: update_bench [--rounds R] [--dir D]   (bench/update.sh builds and runs it)
// Internal: update_bench --client <manifest url> <appimage path>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "mock_https.hpp"
#include "update/update.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace quillomere;
using Clock = std::chrono::steady_clock;

namespace {

int run_client(const std::string& manifest_url, const std::string& appimage) {
    ::setenv(kUpdateManifestEnv, manifest_url.c_str(), 1);
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    auto shared = build_http_client();
    if (!shared) return 3;
    auto applied = apply_update(*shared, "0.17.6", {});
    if (!applied) {
        std::fprintf(stderr, "apply: %s\n", applied.error().text().c_str());
        return 1;
    }
    return 0;
}

struct Run {
    double ms = 0;
    long max_rss_kib = 0;
    bool ok = false;
};

// The high-water mark of the process's own memory, from /proc; 0 once it is gone.
long vm_hwm_kib(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
    return kib;
}

// Runs a program and measures it. The peak memory is read from the child's
// own /proc entry while it runs: the rusage figure of a child started from
// this process would carry this process's size (the served bodies), because
// the kernel keeps the larger of the memory before and after the exec.
Run run_process(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return {};
    Run r;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        r.max_rss_kib = std::max(r.max_rss_kib, vm_hwm_kib(pid));
        ::usleep(2000);
    }
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--client") == 0) return run_client(argv[2], argv[3]);
    int rounds = 5;
    fs::path dir = fs::temp_directory_path() / "qm-update-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    test::MockHttps server(test::MockHttps::Scheme::http);
    const std::string manifest = server.origin() + "/latest.json";
    struct Size {
        const char* name;
        std::uint64_t bytes;
        std::string path;
    };
    std::vector<Size> sizes = {{"200 MiB", kUpdateSizeLimit, "/big.AppImage"}, {"20 MiB", 20ull << 20, "/small.AppImage"}};
    for (auto& s : sizes) {
        std::string body(s.bytes, '\0');
        for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i / 4096);
        const std::string sha = sha256_hex(body);
        server.serve(server.origin() + s.path, {.body = std::move(body)});
        std::printf("%-8s sha256 %s\n", s.name, sha.substr(0, 16).c_str());
        std::vector<double> ours, curl;
        long ours_rss = 0, curl_rss = 0;
        for (int r = 0; r < rounds; ++r) {
            server.serve(manifest, {.body = R"({"version":"99.0","appimage_url":")" + server.origin() + s.path +
                                            R"(","appimage_sha256":")" + sha + R"("})"});
            const fs::path appimage = dir / "Quillomere.AppImage";
            fs::remove(appimage);
            { std::FILE* f = std::fopen(appimage.c_str(), "w"); std::fclose(f); }
            auto a = run_process({self, "--client", manifest, appimage.string()});
            if (!a.ok || fs::file_size(appimage) != s.bytes) {
                std::fprintf(stderr, "apply failed\n");
                return 1;
            }
            ours.push_back(a.ms);
            ours_rss = std::max(ours_rss, a.max_rss_kib);
            const fs::path out = dir / "curl.out";
            auto c = run_process({"curl", "-s", "-o", out.string(), server.origin() + s.path});
            if (!c.ok) {
                std::fprintf(stderr, "curl failed\n");
                return 1;
            }
            curl.push_back(c.ms);
            curl_rss = std::max(curl_rss, c.max_rss_kib);
            fs::remove(out);
        }
        std::printf("%-8s apply_update median %.0f ms (peak memory %ld KiB) | curl -o median %.0f ms (peak memory %ld KiB) | ratio %.2f\n",
                    s.name, median(ours), ours_rss, median(curl), curl_rss, median(ours) / median(curl));
    }
    fs::remove_all(dir);
    return 0;
}
