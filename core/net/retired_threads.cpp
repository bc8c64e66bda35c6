/*
 * Keeps threads that cannot be joined where they finish and joins them later. adopt first takes
 * out the entries marked by ended and joins them, then adds the new thread; ended marks entries by
 * thread id; the destructor joins whatever is left. All three share the list under one mutex.
 */
#include "net/retired_threads.hpp"

namespace quillomere {

void RetiredThreads::adopt(std::thread thread) {
    std::vector<std::thread> ended;
    {
        std::lock_guard guard(lock_);
        // Threads that said they have ended are joined here, so the list
        // stays short in a long-running program.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->ended) {
                ended.push_back(std::move(it->thread));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        threads_.push_back({std::move(thread), false});
    }
    for (auto& t : ended) t.join();
}

void RetiredThreads::ended(std::thread::id id) {
    std::lock_guard guard(lock_);
    for (auto& entry : threads_)
        if (entry.thread.get_id() == id) entry.ended = true;
}

RetiredThreads::~RetiredThreads() {
    std::vector<Entry> all;
    {
        std::lock_guard guard(lock_);
        // Swapped out under the lock and joined after it, so a listed thread that still calls
        // ended() can take the lock and finds an empty list instead of waiting on the joining
        // thread.
        all.swap(threads_);
    }
    for (auto& entry : all) entry.thread.join();
}

RetiredThreads& retired_threads() {
    static RetiredThreads list;
    return list;
}

}  // namespace quillomere
