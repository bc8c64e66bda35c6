// The first-paint report of the start-up probe, shared by the test shell and
// the bare WebKit window of bench/: "main-start <ns>", "first-paint <ns>"
// (CLOCK_REALTIME), "rss-kb <this process> <its child processes>" and
// "mapped <libraries>" (which of the libraries the launcher loads at their
// first use are mapped already, "-" for none) on standard output. Header
// only, so programs without the test support library can use it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// Which of libcurl, libssl, libcrypto and libzip this process has mapped,
// separated by spaces, or "-".
inline std::string mapped_later_libraries() {
    std::ifstream maps("/proc/self/maps");
    std::string line, out;
    for (const char* name : {"/libcurl.so", "/libssl.so", "/libcrypto.so", "/libzip.so"}) {
        maps.clear();
        maps.seekg(0);
        while (std::getline(maps, line)) {
            if (line.find(name) != std::string::npos) {
                out += (out.empty() ? "" : " ") + std::string(name + 1, std::strlen(name) - 4);
                break;
            }
        }
    }
    return out.empty() ? "-" : out;
}

inline void print_paint_report(long long main_start) {
    std::printf("main-start %lld\nfirst-paint %lld\n", main_start, realtime_ns());
    std::printf("rss-kb %ld %ld\n", rss_kb(std::to_string(getpid())), children_rss_kb());
    std::printf("mapped %s\n", mapped_later_libraries().c_str());
    std::fflush(stdout);
}

}  // namespace quillomere::test
