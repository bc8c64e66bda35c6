// The task pool that runs command tasks and short background work, and the
// stop signal that ends long operations.
//
// Long-lived loops (game watchers, output pumps) own a std::jthread instead of
// a pool thread. Operations a stop may end take a std::stop_token; a
// StopSignal hands one out and also remembers a stop given before anyone
// started waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillomere {

// A one-way stop flag. request_stop() may come before, during or after a wait;
// it is never lost. Copies share one flag. Once raised it stays raised for
// stop_requested(), token(), wait() and wait_for(); a StopTaker sees each
// further raise as well.
class StopSignal {
public:
    StopSignal();

    // Sets the flag and wakes every waiter; never blocks on a waiter. Returns
    // false when it was set already (the raise still counts for a StopTaker).
    bool request_stop() const;
    bool stop_requested() const;

    // For operations that take a token (downloads, child waits, sleeps).
    std::stop_token token() const;

    // Blocks until the signal is given.
    void wait() const;
    // Blocks for at most `duration`; true when the signal ended the wait.
    bool wait_for(std::chrono::steady_clock::duration duration) const;

private:
    friend class StopTaker;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Takes the raises of one StopSignal one at a time, for a waiter that goes
// on after a stop (the monitor of a re-attached game sends the termination
// signal again at every further stop). A raise given before the first take,
// even before the taker was made, is kept for it; several raises between two
// takes count once.
class StopTaker {
public:
    explicit StopTaker(StopSignal signal) : signal_(std::move(signal)) {}

    // True when a raise is waiting, which is then taken; never blocks.
    bool take();
    // Waits at most `duration` for a raise not taken yet; true when one was taken.
    bool take_within(std::chrono::steady_clock::duration duration);

private:
    StopSignal signal_;
    std::uint64_t taken_ = 0;  // the raise count seen at the last take
};

// A pool of worker threads. Tasks may block (on files, the network, a child
// process); the pool then grows, up to `max_threads`, so a blocked task never
// holds up a newly submitted one while there is room. Threads, once started,
// stay until the pool ends.
class TaskPool {
public:
    explicit TaskPool(std::size_t min_threads = 2, std::size_t max_threads = 64);
    // Runs what is queued, then joins every worker.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `fn` (fire and forget).
    void post(std::function<void()> fn);

    std::size_t thread_count() const;

private:
    void worker();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t min_threads_;
    std::size_t max_threads_;
    std::size_t idle_ = 0;
    std::size_t live_ = 0;
    bool stopping_ = false;
};

}  // namespace quillomere
