// The download engine's entry points: single files, and batches with their
// existence checks and "progress" events. The transfers themselves are
// download_runner.cpp's.
#include "net/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>

#include "base/fsutil.hpp"
#include "net/download_runner.hpp"
#include "net/hosts.hpp"

namespace quillomere {

namespace {

// Looks files up relative to the deepest folder all of them lie in, opened
// once: the kernel then walks only the rest of each path (the two parts
// "ab/<hash>" of an asset object) instead of the whole of it for every file.
// A path it cannot shorten, or a folder that does not open, is looked up as
// it is; either way the answer is stat()'s own.
class SharedFolder {
public:
    // For the destinations of the jobs numbered in `which`.
    SharedFolder(const std::vector<DownloadJob>& jobs, const std::vector<std::size_t>& which) {
        if (which.empty()) return;
        std::string_view common = jobs[which.front()].dest;
        for (std::size_t k : which) {
            const std::string& path = jobs[k].dest;
            std::size_t n = 0;
            while (n < common.size() && n < path.size() && common[n] == path[n]) ++n;
            common = common.substr(0, n);
        }
        auto slash = common.rfind('/');
        if (slash == std::string_view::npos) return;
        prefix_ = slash + 1;
        fd_ = ::open(std::string(common.substr(0, prefix_)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    ~SharedFolder() {
        if (fd_ >= 0) ::close(fd_);
    }

    // stat() of one of the paths, links followed.
    bool stat(const std::string& path, struct stat& st) const {
        std::size_t from = prefix_;
        while (from < path.size() && path[from] == '/') ++from;
        if (fd_ < 0 || from >= path.size()) return ::stat(path.c_str(), &st) == 0;
        return ::fstatat(fd_, path.c_str() + from, &st, 0) == 0;
    }

private:
    int fd_ = -1;
    std::size_t prefix_ = 0;  // the folder's text with its final '/'
};

// One job fetched whatever lies at its destination.
Status fetch_one(const HttpClient& client, const DownloadJob& job, Attempts attempts, std::stop_token stop) {
    if (fs::path dest(job.dest); dest.has_parent_path()) QM_TRY_STATUS(create_dirs(dest.parent_path()));
    std::vector<DownloadJob> jobs{job};
    return run_downloads(client, jobs, {0}, 1, attempts, std::move(stop), nullptr);
}

}  // namespace

Status download_file(const HttpClient& client, const DownloadJob& job, std::stop_token stop) {
    if (!job.url.starts_with("https://")) return fail("refusing non-https url: " + job.url);
    if (file_is_current(job.dest, job.size, job.sha1)) return {};
    return fetch_one(client, job, Attempts::retried, std::move(stop));
}

Status download_file_by_sha1(const HttpClient& client, const DownloadJob& job, std::stop_token stop) {
    if (!job.url.starts_with("https://")) return fail("refusing non-https url: " + job.url);
    if (!job.sha1) return fail("no sha1 to check " + fs::path(job.dest).filename().string() + " by");
    if (file_is_current(job.dest, std::nullopt, job.sha1)) return {};
    return fetch_one(client, job, Attempts::retried, std::move(stop));
}

Status download_file_once(const HttpClient& client, const DownloadJob& job, std::stop_token stop) {
    return fetch_one(client, job, Attempts::once, std::move(stop));
}

Status download_batch(EventSink& events, ProgressThrottle& throttle, const HttpClient& client, std::string_view stage,
                      std::vector<DownloadJob> jobs, unsigned limit, std::stop_token stop) {
    const std::uint64_t total = jobs.size();
    emit_progress(events, throttle, stage, 0, total);
    // Jobs that name one destination with the same expectations (asset names
    // sharing one object) are checked and fetched once and counted each, so
    // two transfers never write one file.
    std::vector<std::uint64_t> weight(jobs.size(), 0);
    std::vector<std::size_t> unique;
    unique.reserve(jobs.size());
    {
        // By destination first, in a table of job numbers with open
        // addressing (one allocation, where a hash map would make one per
        // job); the few jobs sharing one destination are then told apart by
        // their expectations.
        constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
        std::vector<std::size_t> table(std::bit_ceil(2 * jobs.size() + 1), kEmpty);
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const auto& j = jobs[i];
            std::size_t slot = std::hash<std::string_view>{}(j.dest) & mask;
            std::size_t owner = i;
            for (; table[slot] != kEmpty; slot = (slot + 1) & mask) {
                const auto& k = jobs[table[slot]];
                if (k.dest == j.dest && k.size == j.size && k.sha1 == j.sha1 && k.sha256 == j.sha256 &&
                    k.max_size == j.max_size) {
                    owner = table[slot];
                    break;
                }
            }
            if (owner == i) {
                table[slot] = i;
                unique.push_back(i);
            }
            ++weight[owner];
        }
    }
    // Existence checks are a stat each (a hash only when no size is known).
    // Thousands of them (every asset of an installed version, checked at each
    // launch) are spread over a few threads: the stats are what the warm path
    // costs, and they wait on nothing but the kernel's caches.
    std::vector<char> present(unique.size(), 0);
    {
        const SharedFolder folder(jobs, unique);
        // The threads take the files in small runs as they go, so one the
        // scheduler keeps waiting holds up no more than its current run.
        constexpr std::size_t kRun = 64;
        std::atomic<std::size_t> next{0};
        auto check = [&] {
            for (;;) {
                const std::size_t from = next.fetch_add(kRun, std::memory_order_relaxed);
                if (from >= unique.size()) return;
                const std::size_t to = std::min(unique.size(), from + kRun);
                for (std::size_t k = from; k < to; ++k) {
                    if (stop.stop_requested()) return;
                    const DownloadJob& j = jobs[unique[k]];
                    struct stat st;
                    present[k] = folder.stat(j.dest, st) && file_is_current(st, j.dest, j.size, j.sha1);
                }
            }
        };
        constexpr std::size_t kChecksPerThread = 1024;
        const std::size_t threads =
            std::min<std::size_t>({4, std::max(1u, std::thread::hardware_concurrency()),
                                   (unique.size() + kChecksPerThread - 1) / kChecksPerThread});
        std::vector<std::thread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(check);
        check();
        for (auto& h : helpers) h.join();
        if (stop.stop_requested()) return fail(kCancelled);
    }
    std::vector<std::size_t> missing;
    std::uint64_t done = 0;
    for (std::size_t k = 0; k < unique.size(); ++k) {
        if (present[k]) done += weight[unique[k]];
        else missing.push_back(unique[k]);
    }
    emit_progress(events, throttle, stage, done, total);
    if (missing.empty()) return {};
    return run_downloads(client, jobs, std::move(missing), limit, Attempts::retried, std::move(stop),
                         [&](std::size_t job) {
                             done += weight[job];
                             emit_progress(events, throttle, stage, done, total);
                         });
}

Status download_batch(EventSink& events, const HttpClient& client, std::string_view stage,
                      std::vector<DownloadJob> jobs, unsigned limit, std::stop_token stop) {
    return download_batch(events, process_progress_throttle(), client, stage, std::move(jobs), limit,
                          std::move(stop));
}

bool is_allowed_download_url(std::string_view url) {
    auto host = parse_https_host(url);
    return host && host_in(*host, hosts::kDownloadHosts);
}

}  // namespace quillomere
