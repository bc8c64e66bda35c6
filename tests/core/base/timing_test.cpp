/*
 * Checks that a default Timing holds the production delays and that divided_by shrinks every one
 * of them by the same factor. A table of pointers to members lets one loop cover each delay.
 */
#include "base/timing.hpp"

#include <gtest/gtest.h>

namespace quillomere {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Timing, DefaultsAreTheProductionDelaysAndScaleTogether) {
    const Timing t;
    struct Case {
        milliseconds Timing::*field;
        milliseconds production;
    };
    const Case cases[] = {
        {&Timing::pump_tick, milliseconds(100)},
        {&Timing::watcher_tick, seconds(60)},
        {&Timing::monitor_tick, seconds(2)},
        {&Timing::monitor_save_every, seconds(60)},
        {&Timing::monitor_kill_after, seconds(10)},
        {&Timing::monitor_give_up_after, seconds(15)},
        {&Timing::exit_delay, milliseconds(2500)},
        {&Timing::installer_deadline, seconds(900)},
        {&Timing::java_probe_limit, seconds(10)},
        {&Timing::discord_deadline, seconds(3)},
        {&Timing::discord_retry, seconds(15)},
    };
    // With a factor of 1000, 60 s becomes 60 ms, and the 100 ms pump tick, which divides to 0 ms,
    // is raised to 1 ms.
    const Timing fast = t.divided_by(1000);
    for (const auto& c : cases) {
        EXPECT_EQ(t.*c.field, c.production);
        // Scaled by the factor, never to zero.
        EXPECT_EQ(fast.*c.field, std::max(c.production / 1000, milliseconds(1)));
    }
    // A factor of zero leaves the installer deadline unchanged instead of dividing by zero.
    EXPECT_EQ(t.divided_by(0).installer_deadline, t.installer_deadline);
}

}  // namespace
}  // namespace quillomere
