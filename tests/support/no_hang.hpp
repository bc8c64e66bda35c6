// Calls that must come back even when something at their path would block.
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace quillomere::test {

// Runs `fn` on its own thread and returns its result. A call that has not
// returned within half a minute hangs: the test fails and the program ends
// rather than wait for ever.
template <class F>
auto without_hanging(const char* what, F&& fn) {
    auto r = std::async(std::launch::async, std::forward<F>(fn));
    if (r.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": hung";
        std::_Exit(1);
    }
    return r.get();
}

}  // namespace quillomere::test
