// The engine threads that ended on their own: an HTTP engine let go inside
// one of its own callbacks cannot wait for its thread, so the thread is
// handed to this list, which joins it later.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

namespace quillomere {

// Every thread handed over is joined: when a later one is handed over after
// it has said it ended, and the rest when the list is destroyed. A program
// that exits thereby waits for each, which would otherwise go on closing
// connections in memory that libcurl's and OpenSSL's own clean-up at exit
// has freed.
class RetiredThreads {
public:
    RetiredThreads() = default;
    RetiredThreads(const RetiredThreads&) = delete;
    RetiredThreads& operator=(const RetiredThreads&) = delete;
    ~RetiredThreads();

    void adopt(std::thread thread);
    // The last thing a thread on the list does.
    void ended(std::thread::id id);

private:
    struct Entry {
        std::thread thread;
        bool ended;
    };
    std::mutex lock_;
    std::vector<Entry> threads_;
};

// The process's one list, made at the first call: whatever is made before
// that call is destroyed after the list has joined its threads.
RetiredThreads& retired_threads();

}  // namespace quillomere
