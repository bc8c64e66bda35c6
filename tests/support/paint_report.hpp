// The first-paint report of the start-up probe, shared by the test shell and
// the bare WebKit window of bench/: "main-start <ns>", "first-paint <ns>"
// (CLOCK_REALTIME), "rss-kb <this process> <its child processes>" and
// "http-engines <n>" (how many HTTP engine threads, "qm-http", run already)
// on standard output. Header only, so programs without the test support
// library can use it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillomere::test {

inline long long realtime_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

inline long rss_kb(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// The resident memory of our child processes (WebKit's web and network
// processes), one level down.
inline long children_rss_kb() {
    long total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (std::to_string(ppid) == self) total += rss_kb(pid);
    }
    return total;
}

// How many threads of this process are named `name`.
inline int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

inline void print_paint_report(long long main_start) {
    std::printf("main-start %lld\nfirst-paint %lld\n", main_start, realtime_ns());
    std::printf("rss-kb %ld %ld\n", rss_kb(std::to_string(getpid())), children_rss_kb());
    std::printf("http-engines %d\n", threads_named("qm-http"));
    std::fflush(stdout);
}

}  // namespace quillomere::test
