// The running table: keys, the extra-copy slots and the stop of one instance.
#include "launch/running.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillomere {
namespace {

// Copy 0 is keyed by the bare id, and copy N by "id#N".
TEST(RunningTable, KeysAndTestAndInsert) {
    EXPECT_EQ(running_key("abc", 0), "abc");
    EXPECT_EQ(running_key("abc", 2), "abc#2");

    RunningTable table;
    auto first = table.try_insert("ab");
    ASSERT_TRUE(first);
    // A key already present is refused, whether its launch is still starting or already running.
    EXPECT_FALSE(table.try_insert("ab"));  // starting or running: refused
    EXPECT_TRUE(table.try_insert("abc"));  // another instance sharing the first letters
    table.remove("ab");
    table.remove("ab");  // missing: no error
    EXPECT_TRUE(table.try_insert("ab"));
    // The keys come back in key order, not insertion order: "ab" was inserted again after "abc".
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"ab", "abc"}));
}

// An extra slot needs the bare key of the main copy; "abc#1" belongs to another instance and does
// not count. Each slot taken is reserved as "ab#N".
TEST(RunningTable, ExtraSlotsNeedTheMainCopyAndReuseTheLowestFreeOne) {
    RunningTable table;
    auto none = table.take_extra_slot("ab");
    EXPECT_FALSE(none.slot);
    EXPECT_EQ(none.refusal, RunningTable::ExtraRefusal::no_main_copy);
    ASSERT_TRUE(table.try_insert("abc#1"));  // another instance's copy does not count
    EXPECT_FALSE(table.take_extra_slot("ab").slot);

    ASSERT_TRUE(table.try_insert("ab"));
    std::vector<unsigned> taken;
    for (int i = 0; i < 3; ++i) {
        auto choice = table.take_extra_slot("ab");
        ASSERT_TRUE(choice.slot);
        taken.push_back(choice.slot->copy);
    }
    // Slots are handed out from 1 upward, and the fourth request is refused with `all_taken`.
    EXPECT_EQ(taken, (std::vector<unsigned>{1, 2, 3}));
    auto full = table.take_extra_slot("ab");
    EXPECT_FALSE(full.slot);
    EXPECT_EQ(full.refusal, RunningTable::ExtraRefusal::all_taken);

    // Freeing slot 1 makes it the lowest free slot, so the next request gets 1 again instead of 4.
    table.remove("ab#1");
    auto again = table.take_extra_slot("ab");
    ASSERT_TRUE(again.slot);
    EXPECT_EQ(again.slot->copy, 1u);
    EXPECT_TRUE(table.contains("abc#1"));  // never touched by "ab"
}

// Stopping "ab" raises only "ab" and keys of the form "ab#N". "ab-x", "ab_", "abc" and "abc#1"
// merely share a prefix and stay untouched, and an unknown id changes nothing.
TEST(RunningTable, StopRaisesTheMainCopyAndItsExtraCopiesOnly) {
    RunningTable table;
    const std::vector<std::string> keys = {"a", "aa", "ab", "ab#1", "ab#3", "ab-x", "ab_", "abc", "abc#1", "b"};
    for (const auto& key : keys) ASSERT_TRUE(table.try_insert(key));
    std::vector<StopSignal> signals;
    for (const auto& key : keys) {
        StopSignal s;
        // The test reads back the copies kept in `signals`, so each copy must see a stop raised
        // through the signal stored in the table.
        table.put(key, s);  // replaces the entry's signal
        signals.push_back(s);
    }
    table.stop_instance("ab");
    table.stop_instance("nothing");
    std::vector<std::string> raised;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (signals[i].stop_requested()) raised.push_back(keys[i]);
    }
    EXPECT_EQ(raised, (std::vector<std::string>{"ab", "ab#1", "ab#3"}));
}

}  // namespace
}  // namespace quillomere
