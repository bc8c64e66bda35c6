/*
 * Keeps one process-wide set of taken names under a mutex. acquire waits until its name leaves the
 * set and then adds it; the destructor of the lock that owns the name erases it and wakes every
 * waiter.
 */
#include "launch/keyed_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "net/http.hpp"

namespace quillomere {

namespace {

std::mutex table_mutex;
std::condition_variable_any released;
std::set<std::string> held;

}  // namespace

Result<KeyedLock> KeyedLock::acquire(const std::string& key, std::stop_token stop, bool* waited) {
    std::unique_lock guard(table_mutex);
    if (waited) *waited = held.contains(key);
    if (!released.wait(guard, stop, [&] { return !held.contains(key); })) return fail(kCancelled);
    held.insert(key);
    return KeyedLock(key);
}

// Clearing the source's key keeps its destructor from releasing a name it no longer owns.
KeyedLock::KeyedLock(KeyedLock&& other) noexcept : key_(std::move(other.key_)) { other.key_.reset(); }

KeyedLock::~KeyedLock() {
    if (!key_) return;
    {
        std::lock_guard guard(table_mutex);
        held.erase(*key_);
    }
    released.notify_all();
}

}  // namespace quillomere
