// The checks of a file already on disk: its size, else its SHA-1.
#include "net/file_check.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "no_hang.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::TempDir;
using test::write_text;

// SHA-1 of "hello world".
const std::string kHelloSha = "2aae6c35c94fcfb415dbe95f408b9ce91ee846ed";

TEST(FileChecks, FileIsCurrentFollowsSizeThenDigest) {
    TempDir dir;
    write_text(dir / "hello", "hello world");
    fs::create_directories(dir / "folder");
    struct Case {
        const char* name;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha1;
        bool current;
    };
    const Case cases[] = {
        {"missing", 11, std::nullopt, false},
        {"missing", std::nullopt, std::nullopt, false},
        {"hello", 11, std::nullopt, true},
        {"hello", 12, std::nullopt, false},
        // Size alone decides when given: a wrong digest is not even looked at.
        {"hello", 11, std::string(40, '0'), true},
        {"hello", std::nullopt, kHelloSha, true},
        {"hello", std::nullopt, "2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED", true},
        {"hello", std::nullopt, std::string(40, '0'), false},
        {"hello", std::nullopt, kHelloSha.substr(0, 39), false},
        {"hello", std::nullopt, std::nullopt, true},
        {"folder", std::nullopt, std::nullopt, true},
        {"folder", std::nullopt, kHelloSha, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_is_current(dir / c.name, c.size, c.sha1), c.current)
            << c.name << " size=" << c.size.value_or(0) << " sha1=" << c.sha1.value_or("-");
}

TEST(FileChecks, FileSha1ReadsWholeFilesInBlocks) {
    TempDir dir;
    write_text(dir / "hello", "hello world");
    write_text(dir / "empty", "");
    write_text(dir / "big", std::string(200000, 'a'));  // several 64 KiB blocks
    EXPECT_EQ(file_sha1(dir / "hello"), kHelloSha);
    EXPECT_EQ(file_sha1(dir / "empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(file_sha1(dir / "big"), "ec99adda39f462070e2c7ecbc8433e70dc9fb54c");
    EXPECT_FALSE(file_sha1(dir / "missing"));
}

// A pipe where a file is looked for (an installer fetched by SHA-1 alone,
// say) is never waited on: it is no current file, and hashing it fails.
TEST(FileChecks, APipeIsNeverWaitedFor) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto digest = test::without_hanging("hash", [&] { return file_sha1(dir / "pipe"); });
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().text(), kNotARegularFile);
    EXPECT_FALSE(test::without_hanging("check", [&] { return file_is_current(dir / "pipe", std::nullopt, kHelloSha); }));
    EXPECT_EQ(test::error_text(file_sha1(dir.path())), kNotARegularFile);
}

}  // namespace
}  // namespace quillomere
