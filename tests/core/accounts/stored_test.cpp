/*
 * Tests the accounts.json store: parsing and serializing the list of stored accounts, and the
 * load, save, store, remove and refresh operations on a data root. Parsing is all or nothing, so
 * one bad entry makes the whole file unreadable, and loading such a file gives an empty list
 * without changing it. Changes are read-modify-write cycles guarded by accounts.json.lock, and
 * they must lose no update across threads or processes. The file ends up with mode 0600, and a
 * damaged file is set aside as accounts.json.broken by store_account, while remove and refresh
 * refuse it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "accounts/stored.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::TempDir;
using quillomere::test::read_text;
using quillomere::test::write_text;

namespace {

// Keeps only the permission bits, so comparisons against 0600 ignore the file type.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Fields go in the order uuid, name, refresh_token, the same order the serializer writes.
const Stored kA{"aaaa", "Alex", "rt-a"};
const Stored kB{"bbbb", "Bea", "rt-b"};

}  // namespace

TEST(AccountsFile, ReadingRules) {
    struct Case {
        const char* text;
        std::size_t count;  // entries read; npos: the whole file is unreadable
    };
    // npos marks rows where the parser must fail.
    constexpr auto bad = std::string_view::npos;
    // Entries may be objects, with extra keys ignored and whitespace anywhere, or three-element
    // arrays in field order. The two forms can be mixed and duplicate entries are kept. A missing
    // field, a repeated key, a non-string or null value, an array of two or four, trailing text, a
    // top-level object or empty input fails the whole file, even after good entries.
    const Case cases[] = {
        {"[]", 0},
        {" [ \n{ \"uuid\" : \"u\", \"name\":\"n\", \"refresh_token\":\"r\" } ]\r\n", 1},
        {R"([{"uuid":"u","name":"n","refresh_token":"r","extra":[1]}])", 1},
        {R"([["u","n","r"],{"uuid":"v","name":"m","refresh_token":"s"}])", 2},
        {R"([{"uuid":"u","name":"n","refresh_token":"r"},{"uuid":"u","name":"n","refresh_token":"r"}])", 2},
        {R"([{"uuid":"u","name":"n","refresh_token":"r"},{"uuid":"v","name":"m"}])", bad},
        {R"([{"uuid":"u","uuid":"u","name":"n","refresh_token":"r"}])", bad},
        {R"([{"uuid":1,"name":"n","refresh_token":"r"}])", bad},
        {R"([{"uuid":null,"name":"n","refresh_token":"r"}])", bad},
        {R"([["u","n"]])", bad},
        {R"([["u","n","r","x"]])", bad},
        {R"([] x)", bad},
        {R"({"uuid":"u","name":"n","refresh_token":"r"})", bad},
        {"", bad},
    };
    for (const auto& c : cases) {
        auto r = parse_accounts(c.text);
        if (c.count == bad) {
            EXPECT_FALSE(r) << c.text;
        } else {
            ASSERT_TRUE(r) << c.text << " -> " << r.error().text();
            EXPECT_EQ(r->size(), c.count) << c.text;
        }
    }
    EXPECT_EQ(*parse_accounts(R"([["u","n","r"]])"), (std::vector<Stored>{{"u", "n", "r"}}));
}

TEST(AccountsFile, WrittenCompactInKeyOrderWithStandardEscapes) {
    // No spaces between tokens; non-ASCII stays raw UTF-8 while quote and newline get backslash
    // escapes.
    EXPECT_EQ(serialize_accounts({}), "[]");
    EXPECT_EQ(serialize_accounts({kA, {"c\"d", "Ä\n", "t"}}),
              "[{\"uuid\":\"aaaa\",\"name\":\"Alex\",\"refresh_token\":\"rt-a\"},"
              "{\"uuid\":\"c\\\"d\",\"name\":\"Ä\\n\",\"refresh_token\":\"t\"}]");
}

TEST(AccountsStore, StoreAddsReplacesAndMovesToTheEnd) {
    TempDir root;
    EXPECT_TRUE(load_accounts(root.path()).empty());
    ASSERT_TRUE(store_account(root.path(), kA));
    EXPECT_EQ(read_text(root / "accounts.json"), serialize_accounts({kA}));
    // A newly created file gets owner read and write only.
    EXPECT_EQ(mode_of(root / "accounts.json"), 0600u);

    ASSERT_TRUE(store_account(root.path(), kB));
    Stored a2{"aaaa", "Alex2", "rt-a2"};
    // Storing a uuid already present drops the old entry and appends the new one, so a2 ends up
    // after kB.
    ASSERT_TRUE(store_account(root.path(), a2));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB, a2}));

    // Case matters; duplicates of one uuid all go.
    write_text(root / "accounts.json", serialize_accounts({kA, kB, kA}));
    Stored upper{"AAAA", "Alex", "rt"};
    ASSERT_TRUE(store_account(root.path(), upper));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kA, kB, kA, upper}));
    ASSERT_TRUE(store_account(root.path(), kA));
    // From [kA, kB, kA, upper], both kA copies go and one is appended, leaving [kB, upper, kA].
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB, upper, kA}));
}

TEST(AccountsStore, UnknownKeysAreDroppedAtTheNextSave) {
    TempDir root;
    // Only the three known fields survive a rewrite, so "x" is lost.
    write_text(root / "accounts.json", R"([{"uuid":"bbbb","name":"Bea","refresh_token":"rt-b","x":1}])");
    ASSERT_TRUE(store_account(root.path(), kA));
    EXPECT_EQ(read_text(root / "accounts.json"), serialize_accounts({kB, kA}));
}

TEST(AccountsStore, ALeftoverTemporaryFileDoesNotWidenTheMode) {
    TempDir root;
    // The leftover temporary file is readable by others; the saved file must still be 0600 and
    // must hold none of the stale content.
    write_text(root / "accounts.json.tmp", "partial");
    ::chmod((root / "accounts.json.tmp").c_str(), 0644);
    ASSERT_TRUE(save_accounts({kA}, root.path()));
    EXPECT_EQ(mode_of(root / "accounts.json"), 0600u);
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kA}));
}

TEST(AccountsStore, DamagedFileIsKeptAsBrokenBeforeTheNewList) {
    TempDir root;
    const std::string damaged = R"([{"uuid":"bbbb","name":"Bea"}])";
    // An older .broken file is overwritten by the next damaged one.
    write_text(root / "accounts.json.broken", "older");
    write_text(root / "accounts.json", damaged);
    EXPECT_TRUE(load_accounts(root.path()).empty());
    EXPECT_EQ(read_text(root / "accounts.json"), damaged);  // reading changes nothing

    // The damaged file moves to .broken, and the new list holds only the stored account; no
    // damaged entries are merged in.
    ASSERT_TRUE(store_account(root.path(), kA));
    EXPECT_EQ(read_text(root / "accounts.json.broken"), damaged);
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kA}));
}

TEST(AccountsStore, RemovalKeepsOrderAndRefusesADamagedFile) {
    TempDir root;
    // save_accounts writes the list as given, duplicates included; removal takes every entry with
    // that uuid, and the rest keep their order.
    ASSERT_TRUE(save_accounts({kA, kB, kA}, root.path()));
    ASSERT_TRUE(remove_stored_account(root.path(), "aaaa"));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB}));
    // Removing an unknown uuid succeeds and changes nothing.
    ASSERT_TRUE(remove_stored_account(root.path(), "unknown"));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB}));

    TempDir empty;  // no file: the removal writes an empty list
    ASSERT_TRUE(remove_stored_account(empty.path(), "x"));
    EXPECT_EQ(read_text(empty / "accounts.json"), "[]");

    // "[{" cannot be parsed, so the removal fails and leaves the file as it was.
    write_text(root / "accounts.json", "[{");
    auto r = remove_stored_account(root.path(), "bbbb");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("cannot read accounts.json: ")) << r.error().text();
    EXPECT_EQ(read_text(root / "accounts.json"), "[{");
}

TEST(AccountsStore, ConcurrentStoresOfDifferentAccountsKeepBoth) {
    TempDir root;
    // Twenty rounds of four threads storing different uuids at once, each round starting with no
    // file. If two read-modify-write cycles overlapped, one store would overwrite the other and
    // the count would drop below four.
    for (int round = 0; round < 20; ++round) {
        fs::remove(root / "accounts.json");
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { EXPECT_TRUE(store_account(root.path(), {std::to_string(i), "n", "r"})); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(load_accounts(root.path()).size(), 4u) << "round " << round;
    }
}

// A credential refresh stores only while the account is still there.
TEST(AccountsStore, RefreshedAccountIsStoredOnlyWhileItIsThere) {
    TempDir root;
    ASSERT_TRUE(save_accounts({{"aaaa", "A", "ra"}, {"bbbb", "B", "rb"}}, root.path()));
    // The bool is true when the uuid was present and its entry was replaced and moved to the end.
    auto stored = store_refreshed_account(root.path(), {"aaaa", "A2", "ra2"});
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_TRUE(*stored);
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{{"bbbb", "B", "rb"}, {"aaaa", "A2", "ra2"}}));

    const std::string before = read_text(root / "accounts.json");
    // An absent uuid gives false, and the file is not rewritten at all, down to its bytes.
    auto gone = store_refreshed_account(root.path(), {"cccc", "C", "rc"});
    ASSERT_TRUE(gone) << gone.error().text();
    EXPECT_FALSE(*gone);
    EXPECT_EQ(read_text(root / "accounts.json"), before);

    write_text(root / "accounts.json", "[{");
    auto damaged = store_refreshed_account(root.path(), {"aaaa", "A", "ra"});
    ASSERT_FALSE(damaged);
    EXPECT_EQ(read_text(root / "accounts.json"), "[{");
    // Unlike store_account, the refresh does not move a damaged file to .broken.
    EXPECT_FALSE(fs::exists(root / "accounts.json.broken"));
}

// Two real processes sign in, remove and refresh at once on one data root:
// every account kept is there, no removed one came back, and each process's
// own account holds its last refreshed token.
TEST(AccountsStore, TwoProcessesLoseNoChangeAndRemovedAccountsStayGone) {
    TempDir root;
    // The helper and the checks below share rounds, so the account indices counted here match what
    // each process did.
    const int rounds = 40;
    ASSERT_TRUE(save_accounts({{"a-main", "Main a", "token-a-main"}, {"b-main", "Main b", "token-b-main"}}, root.path()));
    auto raced = test::race_two_processes("accounts", root.path(), rounds);
    ASSERT_TRUE(raced) << raced.error().text();
    const std::vector<Stored> accounts = load_accounts(root.path());
    auto find = [&](const std::string& uuid) {
        return std::find_if(accounts.begin(), accounts.end(), [&](const Stored& s) { return s.uuid == uuid; });
    };
    // By this counting, even-numbered accounts are the removed ones and odd-numbered ones are
    // kept. With 40 rounds each tag keeps 20, so 40 kept plus the two main accounts make the 42
    // checked at the end.
    int lost = 0, came_back = 0;
    for (const std::string tag : {"a", "b"}) {
        for (int i = 0; i < rounds; ++i) {
            const bool there = find(tag + "-" + std::to_string(i)) != accounts.end();
            if (i % 2 == 0) came_back += there;
            else lost += !there;
        }
        auto main = find(tag + "-main");
        // The main account's token must carry the last round's index, 39 here, so an older token
        // written late counts as lost.
        lost += main == accounts.end() || main->refresh_token != "token-" + tag + "-main-" + std::to_string(rounds - 1);
    }
    EXPECT_EQ(lost, 0) << "kept accounts or refreshed tokens lost";
    EXPECT_EQ(came_back, 0) << "removed accounts that came back";
    EXPECT_EQ(accounts.size(), static_cast<std::size_t>(rounds + 2));
}

TEST(AccountsStore, ALockHeldByAnotherProcessFailsTheChangeWithoutTouchingTheFile) {
    TempDir root;
    test::ShortLockWait short_wait;
    ASSERT_TRUE(save_accounts({{"aaaa", "A", "ra"}}, root.path()));
    const std::string before = read_text(root / "accounts.json");
    // While another process holds the lock file, store, remove and refresh all fail with the same
    // message and leave accounts.json unchanged byte for byte.
    auto holder = test::LockHolder::hold(root / "accounts.json.lock");
    ASSERT_TRUE(holder) << holder.error().text();
    const std::string locked = "accounts.json is locked by another process";
    EXPECT_EQ(test::error_text(store_account(root.path(), {"bbbb", "B", "rb"})), locked);
    EXPECT_EQ(test::error_text(remove_stored_account(root.path(), "aaaa")), locked);
    EXPECT_EQ(test::error_text(store_refreshed_account(root.path(), {"aaaa", "A", "ra2"})), locked);
    EXPECT_EQ(read_text(root / "accounts.json"), before);
    ASSERT_TRUE(holder->release());
    // Once the lock is released the same removal goes through.
    EXPECT_TRUE(remove_stored_account(root.path(), "aaaa"));
    EXPECT_TRUE(load_accounts(root.path()).empty());
}
