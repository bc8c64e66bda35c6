// The start-up scan for games left running: 200 instances, of which 10 have
// a "running.json" (5 naming a process that is another program, 5 a pid out
// of range), scanned as at start-up. References in the same run: a plain
// stat() of the same 200 instance folders, and reading the whole instance
// list (what a scan that first loads every instance would cost).
//
// Usage: reattach_bench [rounds] (default 200); prints medians.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "instances/instance.hpp"
#include "launch/reattach.hpp"
#include "testutil.hpp"

using namespace quillomere;

namespace {

template <class F>
double median_ms(int rounds, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    test::TempDir root;
    std::vector<std::string> ids;
    const std::uint64_t now = instance_clock_now();
    for (int i = 0; i < 200; ++i) {
        auto made = new_instance(root.path(), "Pack " + std::to_string(i), "1.20.1", Loader::vanilla, std::nullopt,
                                 std::nullopt, 1'700'000'000 + static_cast<std::uint64_t>(i));
        if (!made) {
            std::fprintf(stderr, "instance: %s\n", made.error().text().c_str());
            return 1;
        }
        ids.push_back(made->id);
        if (i % 20 == 0) {
            const std::uint32_t pid = i % 40 == 0 ? static_cast<std::uint32_t>(::getpid()) : 4294967295u;
            (void)write_run_state(root.path(), made->id, {pid, now, now});
        }
    }
    std::size_t found = 0, alive = 0;
    const double scan = median_ms(rounds, [&] {
        auto entries = scan_running_games(root.path());
        found = entries.size();
        alive = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](auto& e) { return e.alive; }));
    });
    std::size_t folders = 0;
    const double stats = median_ms(rounds, [&] {
        folders = 0;
        struct stat st {};
        for (const std::string& id : ids) folders += ::stat(instance_dir(root.path(), id).c_str(), &st) == 0;
    });
    std::size_t listed = 0;
    const double list = median_ms(rounds, [&] { listed = load_instances(root.path())->size(); });
    std::printf("scan_running_games, 200 instances (%zu recorded, %zu alive): median %.3f ms\n", found, alive, scan);
    std::printf("stat() of the 200 instance folders:                      median %.3f ms (%zu found)\n", stats,
                folders);
    std::printf("load_instances of the same 200:                          median %.3f ms (%zu read)\n", list, listed);
    std::printf("scan / stat: %.1f; scan / load_instances: %.2f (%d rounds)\n", scan / stats, scan / list, rounds);
    return scan < 15.0 ? 0 : 1;
}
