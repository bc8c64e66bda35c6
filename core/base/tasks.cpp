#include "base/tasks.hpp"

namespace quillomere {

struct StopSignal::Shared {
    std::stop_source source;
    std::mutex lock;
    std::condition_variable_any wake;
    std::uint64_t raised = 0;  // how often request_stop() was called; under `lock`
};

StopSignal::StopSignal() : shared_(std::make_shared<Shared>()) {}

bool StopSignal::request_stop() const {
    bool first;
    {
        // The count is changed under the lock, so a waiter that has checked
        // it but not yet gone to sleep cannot miss the wake-up.
        std::lock_guard guard(shared_->lock);
        first = shared_->raised++ == 0;
    }
    // The token's callbacks run here, outside our lock.
    shared_->source.request_stop();
    shared_->wake.notify_all();
    return first;
}

bool StopSignal::stop_requested() const {
    std::lock_guard guard(shared_->lock);
    return shared_->raised > 0;
}

std::stop_token StopSignal::token() const { return shared_->source.get_token(); }

void StopSignal::wait() const {
    std::unique_lock guard(shared_->lock);
    shared_->wake.wait(guard, [&] { return shared_->raised > 0; });
}

bool StopSignal::wait_for(std::chrono::steady_clock::duration duration) const {
    std::unique_lock guard(shared_->lock);
    return shared_->wake.wait_for(guard, duration, [&] { return shared_->raised > 0; });
}

bool StopTaker::take() { return take_within(std::chrono::steady_clock::duration::zero()); }

bool StopTaker::take_within(std::chrono::steady_clock::duration duration) {
    auto& shared = *signal_.shared_;
    std::unique_lock guard(shared.lock);
    if (!shared.wake.wait_for(guard, duration, [&] { return shared.raised > taken_; })) return false;
    taken_ = shared.raised;
    return true;
}

TaskPool::TaskPool(std::size_t min_threads, std::size_t max_threads)
    : min_threads_(min_threads == 0 ? 1 : min_threads), max_threads_(max_threads < min_threads_ ? min_threads_ : max_threads) {
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < min_threads_; ++i) {
        ++live_;
        threads_.emplace_back([this] { worker(); });
    }
}

TaskPool::~TaskPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Workers may still start new threads while draining; take the list only
    // once no worker is left to add to it.
    for (;;) {
        {
            std::lock_guard guard(lock_);
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
        threads.clear();
    }
}

void TaskPool::post(std::function<void()> fn) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(fn));
        if (idle_ < queue_.size() && live_ < max_threads_ && !stopping_) {
            ++live_;
            threads_.emplace_back([this] { worker(); });
        }
    }
    wake_.notify_one();
}

std::size_t TaskPool::thread_count() const {
    std::lock_guard guard(lock_);
    return live_;
}

void TaskPool::worker() {
    std::unique_lock guard(lock_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) break;
            ++idle_;
            wake_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            continue;
        }
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        guard.unlock();
        fn();
        guard.lock();
    }
    --live_;
}

}  // namespace quillomere
