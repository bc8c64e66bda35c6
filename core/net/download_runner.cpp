// The download engine's transfers.
//
// Every transfer runs on the HTTP client's engine thread, which handles each
// body chunk the way a plain download would: it counts it, stops at once when
// the body grows past the expected size, writes it to the job's temporary
// file and feeds it to the job's digests. The temporary file has no name while it is
// written (where the file system allows it): a wrong or broken body never
// shows up in a folder and vanishes with its descriptor. When a transfer
// ends, the engine thread checks its size and digest, and a job prepared in
// advance takes over a slot that a verified file frees, so the slots stay busy
// while the calling thread catches up. The calling thread keeps the
// bookkeeping: which jobs run or wait, their retries and pauses. One flusher
// thread, living as long as the batch, flushes verified files to disk in
// groups and only then gives each its final name. A single download is a
// batch of one.
#include "net/download_runner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/digest.hpp"
#include "base/fsutil.hpp"
#include "net/file_check.hpp"

namespace quillomere {

namespace {

constexpr int kAttempts = 5;
// Verified files wait up to kFlushEvery for a shared flush to disk (each
// flush costs a journal commit); from kSyncfsFrom files on, a group is
// flushed with one syncfs() per file system.
constexpr auto kFlushEvery = std::chrono::milliseconds(100);
constexpr std::size_t kSyncfsFrom = 4;
// Verified files hold their descriptors until they are flushed and named: at
// this many, a flush starts at once, and at twice as many no new transfer
// starts, which keeps the descriptors in use far below the usual limit of
// 1024.
constexpr std::size_t kFlushAt = 128;

// An error body is read and dropped up to this size, so the connection can
// be reused; a longer one ends the transfer.
constexpr std::uint64_t kMaxErrorBody = 1 << 20;

RunnerHolds& holds_for_tests() {
    static RunnerHolds holds;
    return holds;
}

// One attempt of one job. The engine thread fills it while the body arrives;
// the calling thread reads it after the completion has been handed over, and
// the flusher after that.
struct Attempt {
    std::size_t job = 0;
    int number = 0;
    // The job's temporary name (a named file gets a unique suffix), as plain
    // text: a path would keep a list of its parts beside it.
    std::string part_name;
    fs::path part;       // the file's name while it is not in place, if it has one
    std::optional<std::uint64_t> expected_size;
    std::optional<std::uint64_t> max_size;
    int fd = -1;
    bool unnamed = false;  // the file has no name yet (see create_unnamed_file)
    // The digests the job asks for, fed as the body arrives.
    std::optional<Sha1> sha1;
    std::optional<Sha256> sha256;
    std::uint64_t bytes = 0;
    std::uint64_t dropped = 0;
    bool too_long = false;   // past the expected size
    bool too_large = false;  // past the job's cap, announced or counted
    long error_status = 0;
    std::optional<Error> write_error;
    // Trying again would only meet the same fault: the local file system
    // failed (creating, writing, flushing or placing the file: the same
    // folder, disk or permission), or the body is over the job's cap.
    bool final_fault = false;
    std::stop_source abandon;

    // A body announced over the cap is refused before any of it is read.
    bool on_head(const HttpResponse& head) {
        if (head.status >= 400 || !max_size) return true;
        if (auto length = head.content_length(); length && *length > *max_size) {
            too_large = true;
            return false;
        }
        return true;
    }

    bool on_data(long status, std::string_view chunk) {
        if (status >= 400) {
            dropped += chunk.size();
            if (dropped <= kMaxErrorBody) return true;
            error_status = status;
            return false;
        }
        if (expected_size && bytes + chunk.size() > *expected_size) {
            too_long = true;
            return false;
        }
        if (max_size && bytes + chunk.size() > *max_size) {
            too_large = true;
            return false;
        }
        if (fd < 0 && !open_part()) return false;
        bytes += chunk.size();
        if (auto written = write_all(fd, chunk); !written) {
            write_error = std::move(written.error());
            return false;
        }
        if (sha1) sha1->update(chunk);
        if (sha256) sha256->update(chunk);
        return true;
    }

    // The stale leftovers of the name went before the first attempt started.
    bool open_part() {
        if (auto file = create_unnamed_file(fs::path(part_name).parent_path(), 0666)) {
            fd = *file;
            unnamed = true;
            return true;
        }
        auto file = create_temp_file(part_name, 0666, Leftovers::removed_already);
        if (!file) {
            write_error = std::move(file.error());
            return false;
        }
        fd = file->fd;
        part = std::move(file->path);
        return true;
    }

    // What arrived of a broken body stays under a temporary name.
    void keep_part() {
        if (fd >= 0 && unnamed) {
            if (auto named = link_unnamed_file_as_temp(fd, part_name)) part = std::move(*named);
        }
        close_part();
    }

    void close_part() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void remove_part() {
        close_part();
        if (!part.empty()) ::unlink(part.c_str());
    }
};

struct Finished {
    std::shared_ptr<Attempt> attempt;
    Status outcome;  // of its checks
};

struct Flushed {
    std::shared_ptr<Attempt> attempt;
    std::optional<Error> error;
};

struct Retry {
    std::chrono::steady_clock::time_point due;
    std::size_t job;
    int number;
    std::optional<Error> give_up;  // the job's final error, given when the pause ends
};

// Runs a list of jobs that are not current, at most `limit` at once.
class Runner {
public:
    Runner(const HttpClient& client, const std::vector<DownloadJob>& jobs, std::vector<std::size_t> order,
           unsigned limit, Attempts attempts, std::stop_token stop, std::function<void(std::size_t job)> on_success)
        : client_(client),
          jobs_(jobs),
          pending_(order.begin(), order.end()),
          limit_(std::max(1u, limit)),
          once_(attempts == Attempts::once),
          attempts_(once_ ? 1 : kAttempts),
          stop_(std::move(stop)),
          on_success_(std::move(on_success)),
          timing_(client.retry_timing()),
          holds_(holds_for_tests()),
          take_at_least_(std::max<std::size_t>(1, holds_.take_together)),
          stop_wake_(stop_, StopWake{this}) {}

    ~Runner() {
        {
            std::lock_guard guard(lock_);
            quit_flusher_ = true;
        }
        flush_ready_.notify_one();
        if (flusher_.joinable()) flusher_.join();
        held_.clear();
    }

    Status run() {
        for (;;) {
            if (stop_.stop_requested()) {
                abandon();
                return fail(kCancelled);
            }
            bool blocked = false;
            if (auto started = start_ready(blocked); !started) {
                abandon();
                return started;
            }
            // Verified files go to the flusher in groups: every kFlushEvery
            // while transfers run, at once when nothing else is left or many
            // are waiting.
            bool idle = running_.empty() && pending_.empty();
            if (!flushing_ && !commit_.empty() &&
                (idle || commit_.size() >= kFlushAt ||
                 std::chrono::steady_clock::now() - commit_since_ >= kFlushEvery))
                start_flush();
            if (idle && retries_.empty() && !flushing_) return {};

            std::deque<Finished> finished;
            std::vector<Flushed> flushed;
            {
                std::unique_lock guard(lock_);
                auto wake = [&] {
                    return finished_.size() >= take_at_least_ || !flushed_.empty() || stop_.stop_requested();
                };
                auto deadline = std::chrono::steady_clock::time_point::max();
                if (!retries_.empty() && !pause_held_) deadline = retries_.front().due;
                if (!flushing_ && !commit_.empty()) deadline = std::min(deadline, commit_since_ + kFlushEvery);
                // A job waiting for another writer of its temporary file
                // looks again shortly.
                if (blocked) deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
                if (deadline == std::chrono::steady_clock::time_point::max())
                    done_.wait(guard, wake);
                else
                    done_.wait_until(guard, deadline, wake);
                if (finished_.size() >= take_at_least_) take_finished(finished);
                flushed.swap(flushed_);
            }
            // Everything taken here leaves the books at once: should one of
            // them end the batch, abandon() must not wait for the others,
            // which have come back already, and their files are closed here.
            for (auto& f : finished) running_.erase(f.attempt->job);
            for (std::size_t i = 0; i < finished.size(); ++i) {
                Finished& f = finished[i];
                if (stop_.stop_requested()) {
                    let_go(*f.attempt);
                    continue;
                }
                auto& outcome = f.outcome;
                if (outcome) {
                    if (commit_.empty()) commit_since_ = std::chrono::steady_clock::now();
                    commit_.push_back(std::move(f.attempt));
                    continue;
                }
                if (auto ended = after_failure(*f.attempt, std::move(outcome.error())); !ended) {
                    for (std::size_t k = i + 1; k < finished.size(); ++k) let_go(*finished[k].attempt);
                    abandon();
                    return ended;
                }
            }
            if (!flushed.empty()) {
                flushing_ = false;
                flushing_count_ = 0;
                for (auto& [attempt, error] : flushed) {
                    if (!error) {
                        release(attempt->job);
                        if (on_success_) on_success_(attempt->job);
                        continue;
                    }
                    if (auto ended = after_failure(*attempt, std::move(*error)); !ended) {
                        abandon();
                        return ended;
                    }
                }
            }
        }
    }

private:
    // Starts due retries, then waiting and new jobs while there is room, then
    // prepares new jobs to wait for a slot.
    Status start_ready(bool& blocked) {
        auto now = std::chrono::steady_clock::now();
        pause_held_ = false;
        // A job keeps its slot through its pauses, as a single download would.
        while (!retries_.empty() && retries_.front().due <= now) {
            // A test holding a last pause holds the retries due after it too.
            if (retries_.front().give_up && holds_.last_pause_over && !holds_.last_pause_over()) {
                pause_held_ = true;
                break;
            }
            Retry r = std::move(retries_.front());
            retries_.pop_front();
            if (r.give_up) return fail(std::move(*r.give_up));
            launch(prepare(r.job, r.number));
        }
        for (;;) {
            std::shared_ptr<Attempt> next;
            {
                std::lock_guard guard(lock_);
                if (standby_.empty() || in_flight_ + retries_.size() >= limit_) break;
                next = std::move(standby_.front());
                standby_.pop_front();
            }
            launch(std::move(next));
        }
        for (auto it = pending_.begin(); commit_.size() + flushing_count_ < 2 * kFlushAt && it != pending_.end();) {
            bool at_once = false;  // or it waits for a slot
            {
                std::lock_guard guard(lock_);
                at_once = in_flight_ + retries_.size() < limit_;
                if (!at_once && standby_.size() >= limit_) break;
            }
            std::size_t job = *it;
            const DownloadJob& j = jobs_[job];
            if (!once_ && !j.url.starts_with("https://")) return fail("refusing non-https url: " + j.url);
            // The folder is made once per batch; its text is enough to tell
            // it was made already.
            if (auto slash = j.dest.rfind('/'); slash != std::string::npos) {
                std::string_view folder(j.dest.data(), slash);
                if (!made_dirs_.contains(folder)) {
                    QM_TRY_STATUS(create_dirs(fs::path(j.dest).parent_path()));
                    made_dirs_.emplace(folder);
                }
            }
            // Two jobs with one temporary name (x.json and x.jar) never run
            // at once, here or anywhere else in the process.
            auto part_lock = PathLock::try_lock(with_extension(j.dest, "part"));
            if (!part_lock) {
                blocked = true;
                ++it;
                continue;
            }
            held_.emplace(job, std::move(*part_lock));
            leftovers_.remove_for(with_extension(j.dest, "part"));
            it = pending_.erase(it);
            auto attempt = prepare(job, 0);
            if (at_once) {
                launch(std::move(attempt));
            } else {
                std::lock_guard guard(lock_);
                standby_.push_back(std::move(attempt));
            }
        }
        return {};
    }

    // A new attempt of a job; it counts as running from here on.
    std::shared_ptr<Attempt> prepare(std::size_t job, int number) {
        const DownloadJob& j = jobs_[job];
        auto attempt = std::make_shared<Attempt>();
        attempt->job = job;
        attempt->number = number;
        attempt->part_name = with_extension(j.dest, "part").native();
        attempt->expected_size = j.size;
        attempt->max_size = j.max_size;
        if (j.sha1) attempt->sha1.emplace();
        if (j.sha256) attempt->sha256.emplace();
        running_[job] = attempt;
        return attempt;
    }

    // Hands an attempt to the engine thread. Called on the calling thread,
    // or on the engine thread when a transfer that ended well gives its slot
    // to a job waiting for one.
    void launch(std::shared_ptr<Attempt> attempt) {
        {
            std::lock_guard guard(lock_);
            ++in_flight_;
        }
        start_transfer(std::move(attempt));
    }

    void start_transfer(std::shared_ptr<Attempt> attempt) {
        AsyncRequest request;
        request.request.url = jobs_[attempt->job].url;
        request.stop = attempt->abandon.get_token();
        if (attempt->max_size) request.on_head = [attempt](const HttpResponse& head) { return attempt->on_head(head); };
        request.on_data = [attempt](long status, std::string_view chunk) { return attempt->on_data(status, chunk); };
        request.on_done = [this, attempt](Result<HttpResponse> result) { ended(attempt, std::move(result)); };
        client_.start(std::move(request));
    }

    // On the engine thread, as a transfer ends: its checks, then a job that
    // waits for a slot takes this one's at once, so the slots stay busy
    // while the calling thread catches up. A failed attempt keeps its slot
    // until the calling thread has scheduled its retry, which keeps it on.
    void ended(const std::shared_ptr<Attempt>& attempt, Result<HttpResponse> result) {
        Status outcome = attempt->abandon.stop_requested() ? Status(fail(kCancelled))
                                                           : complete(*attempt, std::move(result));
        std::shared_ptr<Attempt> next;
        {
            // Notified under the lock: once the runner has seen the last
            // completion it may end at once (a job handed on here counts as
            // running, so it cannot).
            std::lock_guard guard(lock_);
            if (outcome && !standby_closed_ && !standby_.empty() && !stop_.stop_requested()) {
                next = std::move(standby_.front());
                standby_.pop_front();
            } else if (outcome) {
                --in_flight_;
            }
            finished_.push_back({attempt, std::move(outcome)});
            done_.notify_one();
        }
        if (next) start_transfer(std::move(next));
    }

    // Takes the ended transfers over, under the lock; the failed ones give
    // their slots back here, just before their retries take them on.
    void take_finished(std::deque<Finished>& finished) {
        finished.swap(finished_);
        for (const auto& f : finished)
            if (!f.outcome) --in_flight_;
    }

    // The end of one transfer: the checks of its size and digest. Runs on
    // the engine thread, which alone touched the attempt until then.
    Status complete(Attempt& a, Result<HttpResponse> result) {
        const DownloadJob& j = jobs_[a.job];
        if (a.too_long) {
            a.remove_part();
            return fail("size mismatch");
        }
        if (a.too_large) {
            a.remove_part();
            a.final_fault = true;
            return fail(kDownloadTooLarge);
        }
        if (a.write_error) {
            a.close_part();
            a.final_fault = true;
            return fail(std::move(*a.write_error));
        }
        if (a.error_status) return fail(status_error(a.error_status, j.url));
        if (!result) {
            // A broken body leaves what arrived of it in a temporary file;
            // the next attempt would remove it, so only the last one keeps it.
            // A job fetched once keeps nothing (see let_go).
            if (a.number + 1 >= attempts_ && !once_) a.keep_part();
            else a.remove_part();
            return fail(std::move(result.error()));
        }
        if (result->status >= 400) return fail(status_error(result->status, result->url));
        if (j.size && *j.size != a.bytes) {
            a.remove_part();
            return fail("size mismatch");
        }
        if (j.sha1 && !digest_matches(a.sha1->hex(), *j.sha1)) {
            a.remove_part();
            return fail("sha1 mismatch");
        }
        if (j.sha256 && !digest_matches(a.sha256->hex(), *j.sha256)) {
            a.remove_part();
            return fail(kSha256Mismatch);
        }
        // An empty body still makes a file.
        if (a.fd < 0 && !a.open_part()) {
            a.final_fault = true;
            return fail(std::move(*a.write_error));
        }
        return {};
    }

    // Flushes a group of verified files to disk and moves each into place,
    // on a helper thread so the transfers go on meanwhile. The data must reach
    // the disk before the file gets its final name, so a crash never leaves a
    // short file there. One flush per file costs about a millisecond on ext4
    // (a journal commit each); a larger group shares one syncfs() per file
    // system instead. Results come back to the calling thread, which owns the
    // temporary-path locks.
    void start_flush() {
        flushing_ = true;
        flushing_count_ = commit_.size();
        {
            std::lock_guard guard(lock_);
            to_flush_ = std::move(commit_);
        }
        commit_.clear();
        if (!flusher_.joinable()) flusher_ = std::thread([this] { flush_loop(); });
        flush_ready_.notify_one();
    }

    void flush_loop() {
        for (;;) {
            std::vector<std::shared_ptr<Attempt>> group;
            {
                std::unique_lock guard(lock_);
                flush_ready_.wait(guard, [&] { return quit_flusher_ || !to_flush_.empty(); });
                if (to_flush_.empty()) return;
                group.swap(to_flush_);
            }
            std::vector<int> errors(group.size(), 0);
            if (group.size() < kSyncfsFrom) {
                for (std::size_t i = 0; i < group.size(); ++i)
                    if (::fdatasync(group[i]->fd) != 0) errors[i] = errno;
            } else {
                std::map<dev_t, int> synced;  // device -> errno of its syncfs
                for (std::size_t i = 0; i < group.size(); ++i) {
                    struct stat st;
                    if (::fstat(group[i]->fd, &st) != 0) {
                        errors[i] = errno;
                        continue;
                    }
                    auto it = synced.find(st.st_dev);
                    if (it == synced.end())
                        it = synced.emplace(st.st_dev, ::syncfs(group[i]->fd) == 0 ? 0 : errno).first;
                    errors[i] = it->second;
                }
            }
            std::vector<Flushed> results;
            results.reserve(group.size());
            for (std::size_t i = 0; i < group.size(); ++i) {
                Attempt& a = *group[i];
                const std::string& dest = jobs_[a.job].dest;
                std::optional<Error> error;
                if (errors[i]) {
                    error = os_error(errors[i]);
                } else if (a.unnamed) {
                    if (auto placed = place_unnamed_file(a.fd, dest, a.part_name); !placed)
                        error = std::move(placed.error());
                } else if (::close(std::exchange(a.fd, -1)) != 0 || ::rename(a.part.c_str(), dest.c_str()) != 0) {
                    error = os_error(errno);
                }
                a.close_part();
                if (error) a.final_fault = true;
                results.push_back({std::move(group[i]), std::move(error)});
            }
            std::lock_guard guard(lock_);
            for (auto& r : results) flushed_.push_back(std::move(r));
            done_.notify_one();
        }
    }

    // Schedules the next attempt after its pause, or ends the job. A final
    // fault ends it at once, without a pause, as the last attempt's error
    // would; so does any failure of a job fetched once.
    Status after_failure(const Attempt& a, Error error) {
        if (a.final_fault) {
            // Nothing will continue from what this attempt wrote.
            if (!a.part.empty()) ::unlink(a.part.c_str());
        }
        if (once_) return fail(std::move(error));
        if (a.final_fault) return fail(std::move(error).context("download " + jobs_[a.job].url));
        auto pause = timing_.first_pause * (1 << a.number);
        if (timing_.on_pause) timing_.on_pause(pause);
        Retry r{std::chrono::steady_clock::now() + pause, a.job, a.number + 1, std::nullopt};
        if (a.number + 1 < attempts_) {
            // The next attempt writes a fresh file; what this one left goes.
            if (!a.part.empty()) ::unlink(a.part.c_str());
        } else {
            // The pause follows the last failure too: the job keeps its slot
            // and the other downloads go on until it ends, then the error
            // ends the batch.
            r.give_up = std::move(error).context("download " + jobs_[a.job].url);
        }
        auto pos = std::upper_bound(retries_.begin(), retries_.end(), r,
                                    [](const Retry& x, const Retry& y) { return x.due < y.due; });
        retries_.insert(pos, std::move(r));
        return {};
    }

    // Ends every running transfer and waits until the engine has let go of
    // their files; temporary files with a name stay as they are (see let_go).
    void abandon() {
        {
            // Jobs waiting for a slot never started: nothing to wait for.
            std::lock_guard guard(lock_);
            standby_closed_ = true;
            for (auto& a : standby_) running_.erase(a->job);
            standby_.clear();
        }
        for (auto& [job, attempt] : running_) attempt->abandon.request_stop();
        while (!running_.empty()) {
            std::deque<Finished> finished;
            {
                std::unique_lock guard(lock_);
                done_.wait(guard, [&] { return !finished_.empty(); });
                take_finished(finished);
            }
            for (auto& f : finished) {
                let_go(*f.attempt);
                running_.erase(f.attempt->job);
            }
        }
        if (flushing_) {
            // Let the group being flushed finish; its files are complete.
            std::unique_lock guard(lock_);
            done_.wait(guard, [&] { return !flushed_.empty(); });
            flushed_.clear();
            flushing_ = false;
            flushing_count_ = 0;
        }
        for (auto& a : commit_) let_go(*a);
        commit_.clear();
        retries_.clear();
        pending_.clear();
    }

    // Closes the file of an attempt that the batch gives up. A named
    // temporary file stays for a later look (stale ones go at a later
    // download of the name), except for a job fetched once: its caller (the
    // self-update) starts afresh each time, so nothing may stay beside the
    // destination.
    void let_go(Attempt& a) {
        if (once_) a.remove_part();
        else a.close_part();
    }

    void release(std::size_t job) {
        held_.erase(job);
    }

    const HttpClient& client_;
    const std::vector<DownloadJob>& jobs_;
    std::deque<std::size_t> pending_;
    unsigned limit_;
    bool once_;
    int attempts_;
    std::stop_token stop_;
    std::function<void(std::size_t job)> on_success_;
    RetryTiming timing_;
    RunnerHolds holds_;
    std::size_t take_at_least_;  // ended transfers taken at a time
    bool pause_held_ = false;    // a test holds the first due retry's last pause

    std::map<std::size_t, std::shared_ptr<Attempt>> running_;  // with those waiting in standby_
    std::vector<std::shared_ptr<Attempt>> commit_;  // verified, waiting for flush and name
    bool flushing_ = false;
    std::size_t flushing_count_ = 0;  // files in the group being flushed
    std::chrono::steady_clock::time_point commit_since_;
    std::thread flusher_;
    std::deque<Retry> retries_;
    std::map<std::size_t, PathLock> held_;
    std::set<std::string, std::less<>> made_dirs_;

    StaleTempFiles leftovers_;

    // What comes back to the calling thread, and the flusher's group.
    std::mutex lock_;
    std::condition_variable done_;
    std::deque<Finished> finished_;
    // Transfers handed to the engine and not yet back, and the prepared jobs
    // waiting for one of them to end well (at most limit_).
    std::size_t in_flight_ = 0;
    std::deque<std::shared_ptr<Attempt>> standby_;
    bool standby_closed_ = false;
    std::vector<Flushed> flushed_;
    std::condition_variable flush_ready_;
    std::vector<std::shared_ptr<Attempt>> to_flush_;
    bool quit_flusher_ = false;

    // A stop wakes the calling thread (registered last, so it goes first).
    struct StopWake {
        Runner* runner;
        void operator()() const {
            std::lock_guard guard(runner->lock_);
            runner->done_.notify_all();
        }
    };
    std::stop_callback<StopWake> stop_wake_;
};

}  // namespace

Status run_downloads(const HttpClient& client, const std::vector<DownloadJob>& jobs, std::vector<std::size_t> order,
                     unsigned limit, Attempts attempts, std::stop_token stop,
                     std::function<void(std::size_t job)> on_success) {
    Runner runner(client, jobs, std::move(order), limit, attempts, std::move(stop), std::move(on_success));
    return runner.run();
}

void set_runner_holds_for_tests(RunnerHolds holds) {
    holds_for_tests() = std::move(holds);
}

}  // namespace quillomere
