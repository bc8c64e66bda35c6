// "running.json": the reader's forms and refusals, and the write.
#include "launch/run_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fsutil.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Accepted forms are an object with the three keys in any order, surrounding whitespace and extra
// keys of any value, or a three-element array. The largest values, 2^32-1 for the pid and 2^64-1
// for the times, still parse.
TEST(RunState, ReadForms) {
    const RunState s{4711, 1700000000, 1700000060};
    struct Case {
        const char* text;
        std::optional<RunState> want;
    };
    // The refused cases are a missing key, a duplicate key, a pid above 4294967295 or negative, a
    // fraction or a string, trailing text, arrays of the wrong length or with a negative element,
    // null, and empty text.
    const Case cases[] = {
        {R"({"pid":4711,"started":1700000000,"last_saved":1700000060})", s},
        {R"( {"last_saved":1700000060,"x":[1,{}],"started":1700000000,"pid":4711} )", s},
        {"[4711,1700000000,1700000060]\n", s},
        {R"({"pid":4294967295,"started":18446744073709551615,"last_saved":0})",
         RunState{4294967295u, 18446744073709551615u, 0}},
        // refusals
        {R"({"pid":4711,"started":1700000000})", std::nullopt},
        {R"({"pid":4711,"pid":4711,"started":1,"last_saved":1})", std::nullopt},
        {R"({"pid":4294967296,"started":1,"last_saved":1})", std::nullopt},
        {R"({"pid":-1,"started":1,"last_saved":1})", std::nullopt},
        {R"({"pid":1.5,"started":1,"last_saved":1})", std::nullopt},
        {R"({"pid":"1","started":1,"last_saved":1})", std::nullopt},
        {R"({"pid":1,"started":1,"last_saved":1} x)", std::nullopt},
        {"[1,2]", std::nullopt},
        {"[1,2,3,4]", std::nullopt},
        {"[1,2,-3]", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing whole optionals checks both whether a case parsed and the exact values.
    for (const Case& c : cases) EXPECT_EQ(parse_run_state(c.text), c.want) << c.text;
}

TEST(RunState, WriteThenRead) {
    TempDir tmp;
    const fs::path root = tmp.path();
    fs::create_directories(root / "instances" / "ab");
    EXPECT_EQ(run_state_path(root, "ab"), root / "instances/ab/running.json");
    EXPECT_FALSE(read_run_state(root, "ab"));  // missing: not running

    // The written form is compact JSON with the keys in pid, started, last_saved order.
    ASSERT_TRUE(write_run_state(root, "ab", {12, 100, 100}));
    EXPECT_EQ(read_text(root / "instances/ab/running.json"), R"({"pid":12,"started":100,"last_saved":100})");
    ASSERT_TRUE(write_run_state(root, "ab", {12, 100, 160}));
    EXPECT_EQ(read_run_state(root, "ab"), (RunState{12, 100, 160}));
    // After both writes, no temporary file is left beside "running.json".
    EXPECT_EQ(temp_files_of(root / "instances/ab/running.json.tmp").size(), 0u);

    // A 65-character id is refused by the writer, which creates no file. The reader refuses it
    // too, even once the test writes a valid file there directly, and it also refuses "../ab".
    const std::string long_id(65, 'a');
    fs::create_directories(root / "instances" / long_id);
    auto refused = write_run_state(root, long_id, {1, 1, 1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "bad instance id");
    EXPECT_FALSE(fs::exists(run_state_path(root, long_id)));
    write_text(run_state_path(root, long_id), "[1,1,1]");
    EXPECT_FALSE(read_run_state(root, long_id));
    EXPECT_FALSE(read_run_state(root, "../ab"));

    // Text that is not valid JSON reads as no state, just like a missing file.
    write_text(root / "instances/ab/running.json", "{broken");
    EXPECT_FALSE(read_run_state(root, "ab"));
}

}  // namespace
}  // namespace quillomere
