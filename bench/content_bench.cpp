// The content list of a large instance: 2,000 files across the four kinds
// (1,000 mods, 400 resource packs, 200 shader packs, 400 data packs in 100
// worlds), half of them with a "mods.json" entry and a group, and a few
// files to fetch by hand. The reference, in the same run, is a bare walk of
// the same folders (list and stat every entry, nothing else).
//
// Usage: content_bench [rounds] (default 51); prints medians of warm rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "content/content.hpp"
#include "instances/instance.hpp"
#include "testutil.hpp"

using namespace quillomere;

namespace {

void touch(const fs::path& path) { test::write_text(path, "content"); }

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

template <class F>
double median_ms(int rounds, F&& fn) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 51;
    test::TempDir root;
    const fs::path game = instance_game_dir(root.path(), "big");
    ModEntries entries;
    GroupMap groups;
    auto add = [&](const fs::path& folder, const std::string& name, int i) {
        touch(folder / name);
        if (i % 2 == 0) {
            entries[std::string(content_base_name(name))] = {"proj" + std::to_string(i), "Title " + name, std::nullopt, i % 4 == 0};
            groups[std::string(content_base_name(name))] = "Group " + std::to_string(i % 7);
        }
    };
    for (int i = 0; i < 1000; ++i) add(game / "mods", "mod-" + std::to_string(i) + (i % 5 ? ".jar" : ".jar.disabled"), i);
    for (int i = 0; i < 400; ++i) add(game / "resourcepacks", "rp-" + std::to_string(i) + ".zip", i);
    for (int i = 0; i < 200; ++i) add(game / "shaderpacks", "sh-" + std::to_string(i) + ".zip", i);
    for (int w = 0; w < 100; ++w) {
        const fs::path world = game / "saves" / ("World " + std::to_string(w));
        touch(world / "level.dat");
        for (int i = 0; i < 4; ++i) add(world / "datapacks", "dp-" + std::to_string(w * 4 + i) + ".zip", w * 4 + i);
    }
    (void)save_mod_entries(root.path(), "big", entries);
    (void)save_groups(root.path(), "big", groups);
    save_missing_files(root.path(), "big", {{"m1.jar", 1, "mods"}, {"m2.zip", 2, "shaderpacks"}});

    std::size_t rows = 0, bytes = 0;
    const double listed = median_ms(rounds, [&] { rows = list_content(root.path(), "big").value().size(); });
    // The command's whole answer: the list and its compact JSON text.
    const double answered =
        median_ms(rounds, [&] { bytes = content_list_compact(list_content(root.path(), "big").value()).size(); });
    std::size_t walked = 0;
    const double bare = median_ms(rounds, [&] {
        walked = bare_walk(game / "mods") + bare_walk(game / "resourcepacks") + bare_walk(game / "shaderpacks") +
                 bare_walk(game / "saves");
        for (int w = 0; w < 100; ++w) walked += bare_walk(game / "saves" / ("World " + std::to_string(w)) / "datapacks");
    });
    std::printf("list_content: %zu rows, median %.2f ms of %d rounds\n", rows, listed, rounds);
    std::printf("list_content with its reply text (%zu bytes): median %.2f ms (target: under 30 ms)\n", bytes,
                answered);
    std::printf("bare walk of the same folders: %zu entries, median %.2f ms (list_content: %.1fx)\n", walked, bare,
                listed / bare);
    return 0;
}
