#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <climits>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "base/fsutil.hpp"
#include "no_hang.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::TempDir;
using quillomere::test::without_hanging;
using quillomere::test::read_text;
using quillomere::test::write_text;

TEST(AtomicWrite, ReplacesTheTargetAndRemovesTheTemporaryName) {
    TempDir dir;
    auto target = dir / "a.json";
    write_text(target, "old");
    ASSERT_TRUE(atomic_write(target, json_tmp_path(target), "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_TRUE(temp_files_of(dir / "a.json.tmp").empty());
}

TEST(AtomicWrite, TemporaryFileGetsExactlyTheRequestedMode) {
    TempDir dir;
    auto tmp = dir / "accounts.json.tmp";
    write_text(tmp, "leftover");
    ::chmod(tmp.c_str(), 0666);
    const mode_t old_mask = ::umask(0);
    ASSERT_TRUE(atomic_write(dir / "accounts.json", tmp, "secret", {.mode = 0600}));
    ::umask(old_mask);
    // The temporary file became the record: its mode is the record's.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "accounts.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(dir / "accounts.json"), "secret");
    EXPECT_EQ(read_text(tmp), "leftover");  // never opened
}

TEST(AtomicWrite, FailuresLeaveTheTargetAsItWas) {
    TempDir dir;
    auto target = dir / "x.json";
    fs::create_directory(target);
    write_text(target / "inside", "old");
    auto r = atomic_write(target, json_tmp_path(target), "new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("(os error 21)"), std::string::npos) << r.error().text();
    EXPECT_EQ(read_text(target / "inside"), "old");
    EXPECT_TRUE(temp_files_of(json_tmp_path(target)).empty());
}

// Whatever stands at the temporary name (a link to a file elsewhere, a pipe,
// a folder, another writer's file) is neither followed, waited for nor
// written: every write gets a fresh file of its own.
TEST(AtomicWrite, PlantedThingsAtTheTemporaryNameAreLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& tmp, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        {"link to a file outside", [](const fs::path& tmp, const fs::path& outside) { fs::create_symlink(outside, tmp); }},
        {"dangling link", [](const fs::path& tmp, const fs::path&) { fs::create_symlink("/nonexistent/x", tmp); }},
        {"fifo", [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& tmp, const fs::path&) { fs::create_directory(tmp); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto target = dir / "settings.json";
        auto outside = dir / "outside.txt";
        write_text(outside, "not yours");
        c.plant(json_tmp_path(target), outside);
        auto r = std::async(std::launch::async, [&] { return atomic_write(target, json_tmp_path(target), "{}", {.mode = 0600}); });
        if (r.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the write hung";
            std::_Exit(1);
        }
        ASSERT_TRUE(r.get()) << c.name;
        EXPECT_EQ(read_text(outside), "not yours") << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.name;
        EXPECT_EQ(read_text(target), "{}") << c.name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(json_tmp_path(target)))) << c.name;  // untouched
    }
}

// A file written without a name gets its name only when placed; whatever
// stands at the target (nothing, an older file, a link to a file elsewhere,
// a dangling link, a pipe) is replaced without being followed or opened,
// and no temporary name stays behind.
TEST(UnnamedFile, PlacedOverWhateverStandsAtTheTarget) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& target, const fs::path& outside)> plant;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}},
        {"older file", [](const fs::path& target, const fs::path&) { write_text(target, "old"); }},
        {"link to a file outside", [](const fs::path& target, const fs::path& outside) { fs::create_symlink(outside, target); }},
        {"dangling link", [](const fs::path& target, const fs::path&) { fs::create_symlink("/nonexistent/x", target); }},
        {"fifo", [](const fs::path& target, const fs::path&) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto target = dir / "object";
        const auto outside = dir / "outside.txt";
        write_text(outside, "not yours");
        c.plant(target, outside);
        auto entries = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
        const auto before = entries();
        auto fd = create_unnamed_file(dir.path(), 0644);
        if (!fd) GTEST_SKIP() << "no O_TMPFILE here";
        ASSERT_TRUE(write_all(*fd, "new"));
        EXPECT_EQ(entries(), before) << c.name;  // nothing in the folder while it is written
        ASSERT_TRUE(place_unnamed_file(*fd, target, dir / "object.part")) << c.name;
        ::close(*fd);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.name;
        EXPECT_EQ(read_text(target), "new") << c.name;
        EXPECT_EQ(read_text(outside), "not yours") << c.name;
        EXPECT_TRUE(temp_files_of(dir / "object.part").empty()) << c.name;
    }
}

TEST(AtomicWrite, LeftoversOlderThanAnHourGoAtTheNextWrite) {
    TempDir dir;
    auto target = dir / "instance.json";
    auto tmp = json_tmp_path(target);
    const auto old_one = dir / "instance.json.tmp.0123456789abcdef";
    const auto fresh_one = dir / "instance.json.tmp.fedcba9876543210";
    const auto other_form = dir / "instance.json.tmp.keep";
    const auto other_file = dir / "other.json.tmp.0123456789abcdef";
    for (const auto& p : {old_one, fresh_one, other_form, other_file}) write_text(p, "x");
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& p : {old_one, other_form, other_file}) fs::last_write_time(p, two_hours_ago);
    fs::last_write_time(fresh_one, fs::file_time_type::clock::now() - std::chrono::minutes(50));
    ASSERT_TRUE(atomic_write(target, tmp, "{}"));
    EXPECT_FALSE(fs::exists(old_one));
    EXPECT_TRUE(fs::exists(fresh_one));   // may be another process's write in progress
    EXPECT_TRUE(fs::exists(other_form));  // not a name this system makes
    EXPECT_TRUE(fs::exists(other_file));  // another file's leftover waits for that file's write
    EXPECT_EQ(temp_files_of(tmp), std::vector<fs::path>{fresh_one});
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

// Threads taking one path in turns: never two holders at once, and every
// waiter is woken when its turn comes (a lost wake-up hangs the test).
TEST(PathLocks, WaitersTakeTheirTurnOneAtATime) {
    TempDir dir;
    const std::size_t before = path_locks_in_use();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    int turns = 0;  // changed only by the holder
    without_hanging("path lock turns", [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    PathLock hold(dir / "shared.part");
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    ++turns;
                    inside.fetch_sub(1);
                }
            });
        }
        for (auto& t : threads) t.join();
    });
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(turns, 800);
    EXPECT_EQ(path_locks_in_use(), before);
}

// Another process holds the lock: the wait ends at its deadline with the
// record's name in the text, and once the holder lets go the lock is had.
TEST(FileLocks, HeldByAnotherProcessTheWaitEndsWithAClearError) {
    TempDir dir;
    const fs::path lock_file = dir / "x.json.lock";
    auto holder = test::LockHolder::hold(lock_file);
    ASSERT_TRUE(holder) << holder.error().text();
    auto refused = without_hanging("lock", [&] {
        return FileLock::acquire(lock_file, 0600, "x.json", std::chrono::milliseconds(50));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "x.json is locked by another process");
    ASSERT_TRUE(holder->release());
    auto taken = FileLock::acquire(lock_file, 0600, "x.json", std::chrono::milliseconds(50));
    ASSERT_TRUE(taken) << taken.error().text();
    EXPECT_TRUE(taken->held());
    // Inside one process a second open of the file is another holder too.
    EXPECT_FALSE(FileLock::acquire(lock_file, 0600, "x.json", std::chrono::milliseconds(0)));
    *taken = FileLock();
    EXPECT_TRUE(FileLock::acquire(lock_file, 0600, "x.json", std::chrono::milliseconds(0)));
}

// A waiter whose lock file leaves its path while it waits (its folder moved
// away, as removing an instance does, or the file replaced) does not count
// the file it opened as the record's lock: it takes the file now at the path
// (here first held by another process), or, without the folder, fails with
// the system's text and creates nothing.
TEST(FileLocks, AWaiterWhoseFileLeftItsPathTakesTheFileAtThePath) {
    for (const bool replaced : {true, false}) {
        TempDir dir;
        const fs::path lock_file = dir / "box/x.json.lock";
        fs::create_directories(dir / "box");
        auto first = FileLock::acquire(lock_file, 0600, "x.json");
        ASSERT_TRUE(first) << first.error().text();
        UniqueFd opened(::inotify_init1(IN_CLOEXEC));
        ASSERT_TRUE(opened);
        ASSERT_GE(::inotify_add_watch(opened.get(), lock_file.c_str(), IN_OPEN), 0);
        auto waiter = std::async(std::launch::async, [&] {
            return FileLock::acquire(lock_file, 0600, "x.json", std::chrono::seconds(60));
        });
        // The waiter has the file open once the watch reports it.
        char event[sizeof(inotify_event) + NAME_MAX + 1];
        ASSERT_GT(without_hanging("open", [&] { return ::read(opened.get(), event, sizeof event); }), 0);
        std::optional<test::LockHolder> other;
        if (replaced) {
            // Held before it takes the name, so the waiter finds it taken.
            auto held = test::LockHolder::hold(dir / "new.lock");
            ASSERT_TRUE(held) << held.error().text();
            other.emplace(std::move(*held));
            fs::rename(dir / "new.lock", lock_file);
        } else {
            fs::rename(dir / "box", dir / "moved");
        }
        *first = FileLock();
        if (other) ASSERT_TRUE(other->release());
        auto taken = without_hanging("waiter", [&] { return waiter.get(); });
        if (replaced) {
            ASSERT_TRUE(taken) << taken.error().text();
            EXPECT_FALSE(FileLock::acquire(lock_file, 0600, "x.json", std::chrono::milliseconds(0)))
                << "the waiter holds a file that is no longer the lock";
        } else {
            EXPECT_EQ(test::error_text(taken), "No such file or directory (os error 2)");
            EXPECT_FALSE(fs::exists(dir / "box"));
        }
    }
}

TEST(FileLocks, CreatedWithTheRecordsModeAndLeftInPlace) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    {
        auto lock = FileLock::acquire(dir / "accounts.json.lock", 0600, "accounts.json");
        ASSERT_TRUE(lock) << lock.error().text();
    }
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "accounts.json.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lock_file_path(dir / "accounts.json"), dir / "accounts.json.lock");
}

// A link, pipe or folder at the lock file's name is neither followed nor
// waited for: the lock fails at once with a text that names the record, and
// nothing is created elsewhere. A missing folder keeps the system's bare text.
TEST(FileLocks, WhatStandsAtTheNameIsNeitherFollowedNorWaitedFor) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& outside)> plant;
        const char* error;
        const char* at = "x.json.lock";
    };
    const Case cases[] = {
        {"link to a file outside", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside / "file", lock); },
         "cannot lock x.json: Too many levels of symbolic links (os error 40)"},
        {"dangling link", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside / "new", lock); },
         "cannot lock x.json: Too many levels of symbolic links (os error 40)"},
        {"fifo", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "cannot lock x.json: x.json.lock: not a regular file"},
        {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         "cannot lock x.json: Is a directory (os error 21)"},
        {"no folder", [](const fs::path&, const fs::path&) {}, "No such file or directory (os error 2)", "gone/x.json.lock"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path lock = dir / c.at;
        const fs::path outside = dir / "outside";
        fs::create_directory(outside);
        write_text(outside / "file", "not yours");
        c.plant(lock, outside);
        auto r = without_hanging(c.name, [&] { return FileLock::acquire(lock, 0600, "x.json"); });
        EXPECT_EQ(test::error_text(r), c.error) << c.name;
        EXPECT_EQ(read_text(outside / "file"), "not yours") << c.name;
        EXPECT_FALSE(fs::exists(outside / "new")) << c.name;
    }
}

// The outermost holder takes the file lock once; nested holds in the same
// thread go through, another thread waits its turn.
TEST(RecordLocks, NestedHoldsTakeTheFileLockOnce) {
    TempDir dir;
    const fs::path lock_file = dir / "r.json.lock";
    RecordLock record(lock_file, 0600, "r.json");
    auto free_for_others = [&] { return FileLock::acquire(lock_file, 0600, "r.json", std::chrono::milliseconds(0)).has_value(); };
    {
        std::optional<RecordLock::Guard> outer;
        {
            auto g = record.lock();
            ASSERT_TRUE(g) << g.error().text();
            outer.emplace(std::move(*g));
        }
        {
            // A second flock of its own would wait for itself until the deadline.
            auto inner = record.lock();
            ASSERT_TRUE(inner) << inner.error().text();
        }
        EXPECT_FALSE(free_for_others());  // the outer hold still has it
        std::atomic<bool> entered{false};
        std::thread other([&] {
            auto g = record.lock();
            entered = g.has_value();
        });
        EXPECT_FALSE(entered.load());  // it cannot get in while the outer hold lasts
        outer.reset();
        other.join();
        EXPECT_TRUE(entered.load());
    }
    EXPECT_TRUE(free_for_others());
}
