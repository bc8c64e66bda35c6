#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

#include "base/fsutil.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::TempDir;
using quillomere::test::read_text;
using quillomere::test::write_text;

TEST(AtomicWrite, ReplacesTheTargetAndRemovesTheTemporaryName) {
    TempDir dir;
    auto target = dir / "a.json";
    write_text(target, "old");
    ASSERT_TRUE(atomic_write(target, json_tmp_path(target), "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST(AtomicWrite, NarrowsALeftoverTemporaryFileToTheRequestedMode) {
    TempDir dir;
    auto target = dir / "accounts.json";
    auto tmp = json_tmp_path(target);
    write_text(tmp, "leftover");
    ::chmod(tmp.c_str(), 0666);
    fs::create_directory(dir / "block");  // makes the rename fail, so the temporary file stays to inspect
    ASSERT_FALSE(atomic_write(dir / "block", tmp, "secret", {.mode = 0600}));
    struct stat st {};
    ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailuresLeaveTheTargetAsItWas) {
    TempDir dir;
    auto target = dir / "x.json";
    write_text(target, "old");
    fs::create_directory(dir / "x.json.tmp");
    auto r = atomic_write(target, json_tmp_path(target), "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("(os error 21)"), std::string::npos) << r.error().text();
    EXPECT_EQ(read_text(target), "old");
}

TEST(AtomicWrite, WritersOfOneTemporaryNameNeverTearEachOther) {
    TempDir dir;
    auto target = dir / "shared.json";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::string body(200000, static_cast<char>('a' + t));
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(atomic_write(target, json_tmp_path(target), body));
        });
    }
    for (auto& th : threads) th.join();
    std::string final_text = read_text(target);
    ASSERT_EQ(final_text.size(), 200000u);
    EXPECT_EQ(final_text.find_first_not_of(final_text[0]), std::string::npos);
}

TEST(PathNames, TemporaryAndPartNames) {
    EXPECT_EQ(json_tmp_path("/r/settings.json"), fs::path("/r/settings.json.tmp"));
    EXPECT_EQ(with_extension("/r/x.jar", ".part"), fs::path("/r/x.part"));
    EXPECT_EQ(with_extension("/r/x", ".part"), fs::path("/r/x.part"));
    EXPECT_EQ(with_extension("/r/x.tar.gz", ".part"), fs::path("/r/x.tar.part"));
}

TEST(ReadFile, ReportsTheOperatingSystemsError) {
    TempDir dir;
    auto missing = read_file(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("(os error 2)"), std::string::npos);
    EXPECT_FALSE(read_file(dir.path()));
    write_text(dir / "f", std::string(100000, 'z'));
    EXPECT_EQ(read_file(dir / "f")->size(), 100000u);
}

TEST(ReadFileCapped, RefusesWhatIsNoSmallRegularFileWithoutBlocking) {
    TempDir dir;
    write_text(dir / "small", "12345");
    EXPECT_EQ(*read_file_capped(dir / "small", 5), "12345");
    EXPECT_EQ(read_file_capped(dir / "small", 4).error().text(), kFileTooLarge);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(read_file_capped(dir / "pipe", 100).error().text(), kNotARegularFile);  // no writer: must not wait
    EXPECT_EQ(read_file_capped("/dev/zero", 100).error().text(), kNotARegularFile);
    EXPECT_EQ(read_file_capped(dir.path(), 100).error().text(), kNotARegularFile);
    EXPECT_NE(read_file_capped(dir / "missing", 100).error().text().find("(os error 2)"), std::string::npos);
    EXPECT_FALSE(read_regular_file_capped(dir / "pipe", 100));
}

TEST(PathLocks, TakeTurnsAndLeaveNothingBehind) {
    TempDir dir;
    const std::size_t before = path_locks_in_use();
    {
        PathLock held(dir / "a.part");
        EXPECT_FALSE(PathLock::try_lock(dir / "a.part"));
        EXPECT_FALSE(PathLock::try_lock(dir / "./a.part"));  // the same path, written another way
        auto other = PathLock::try_lock(dir / "b.part");
        EXPECT_TRUE(other);
        EXPECT_EQ(path_locks_in_use(), before + 2);
        PathLock moved = std::move(*other);
        EXPECT_EQ(path_locks_in_use(), before + 2);
    }
    EXPECT_TRUE(PathLock::try_lock(dir / "a.part"));
    // Thousands of distinct download targets must not pile up in the table.
    for (int i = 0; i < 5000; ++i) PathLock lock(dir / ("f" + std::to_string(i) + ".part"));
    EXPECT_EQ(path_locks_in_use(), before);
}
