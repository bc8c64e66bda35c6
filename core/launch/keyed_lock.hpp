// A lock per name inside this process, for work that two launches must not
// do side by side on the same files: downloading one Java runtime, installing
// one loader version. Waiting for it ends on a stop.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "base/error.hpp"

namespace quillomere {

class KeyedLock {
public:
    // Waits until no one else holds `key`; fails with "cancelled" when `stop`
    // comes first. `waited` tells whether another holder had it first (its
    // work may have made ours unnecessary).
    static Result<KeyedLock> acquire(const std::string& key, std::stop_token stop = {}, bool* waited = nullptr);

    KeyedLock(KeyedLock&& other) noexcept;
    KeyedLock& operator=(KeyedLock&&) = delete;
    KeyedLock(const KeyedLock&) = delete;
    KeyedLock& operator=(const KeyedLock&) = delete;
    ~KeyedLock();

private:
    explicit KeyedLock(std::string key) : key_(std::move(key)) {}
    std::optional<std::string> key_;
};

}  // namespace quillomere
