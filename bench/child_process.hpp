// Measuring a fetch in a process of its own, for the benchmarks that set it
// beside curl: wall time, CPU time (user and system), peak memory and, for
// our own side, the number of threads the process started.
//
// A benchmark runs its server in the main process and each fetch as a child.
// Spawned from that large process, a child's peak memory would include what
// it shared until exec, so the child is started through a small helper: the
// benchmark's own program run as `<self> --measure <command...>`, which
// answers measure_main.
//
// Include this header from exactly one source file per program: it counts
// every thread the program starts by standing in front of pthread_create.
#pragma once

#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::atomic<int> g_threads_started{0};

// Threads this process has started so far (not counting its main thread).
inline int threads_started() { return g_threads_started.load(); }

struct Run {
    double wall_ms = 0;
    double cpu_ms = 0;  // user and system time of the child
    long max_rss_kb = 0;
    int status = -1;
    std::string out;  // the child's standard output
};

inline double ms_of(const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; }

// Spawns argv, waits, and returns what it cost.
inline Run spawn_and_measure(const std::vector<std::string>& args) {
    using Clock = std::chrono::steady_clock;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    pid_t pid = 0;
    auto t0 = Clock::now();
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return {};
    }
    Run run;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int wstatus = 0;
    struct rusage usage {};
    ::wait4(pid, &wstatus, 0, &usage);
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    run.cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
    run.max_rss_kb = usage.ru_maxrss;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

// The helper's side: `<self> --measure <command...>` runs the command and
// prints what it cost, then the command's own output.
inline int measure_main(int argc, char** argv) {
    Run r = spawn_and_measure(std::vector<std::string>(argv + 2, argv + argc));
    std::printf("%.3f %.3f %ld %d\n%s", r.wall_ms, r.cpu_ms, r.max_rss_kb, r.status, r.out.c_str());
    return 0;
}

// The benchmark's side: runs args through the helper.
inline Run measured(const std::string& self, std::vector<std::string> args) {
    args.insert(args.begin(), {self, "--measure"});
    Run outer = spawn_and_measure(args);
    Run inner;
    int consumed = 0;
    if (std::sscanf(outer.out.c_str(), "%lf %lf %ld %d\n%n", &inner.wall_ms, &inner.cpu_ms, &inner.max_rss_kb,
                    &inner.status, &consumed) >= 4)
        inner.out = outer.out.substr(static_cast<std::size_t>(consumed));
    return inner;
}

}  // namespace bench

// Every thread start of the program passes here (std::thread and the
// libraries' own threads alike) and is counted.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    bench::g_threads_started.fetch_add(1);
    return real(thread, attr, start, arg);
}
