// The fixture of a suite whose tests share one launcher window: its home
// folder, the loopback service the window's outside requests reach, and the
// window itself. The suite's SetUpTestSuite makes them (`start_home` for the
// first two); they end in the order that keeps the window's last requests
// answered: window, service, folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"

namespace quillomere::test {

template <class Suite>
class SharedWindowSuite : public ::testing::Test {
protected:
    static inline std::unique_ptr<TempDir> home;
    static inline std::unique_ptr<MockHttps> https;
    static inline std::unique_ptr<RealWindow> win;

    static void start_home() {
        home = std::make_unique<TempDir>();
        https = std::make_unique<MockHttps>();
    }

    static void TearDownTestSuite() {
        win.reset();
        https.reset();
        home.reset();
    }
};

}  // namespace quillomere::test
