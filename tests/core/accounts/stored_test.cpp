#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "accounts/stored.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::TempDir;
using quillomere::test::read_text;
using quillomere::test::write_text;

namespace {

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

const Stored kA{"aaaa", "Alex", "rt-a"};
const Stored kB{"bbbb", "Bea", "rt-b"};

}  // namespace

TEST(AccountsFile, ReadingRules) {
    struct Case {
        const char* text;
        std::size_t count;  // entries read; npos: the whole file is unreadable
    };
    constexpr auto bad = std::string_view::npos;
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
    EXPECT_EQ(mode_of(root / "accounts.json"), 0600u);

    ASSERT_TRUE(store_account(root.path(), kB));
    Stored a2{"aaaa", "Alex2", "rt-a2"};
    ASSERT_TRUE(store_account(root.path(), a2));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB, a2}));

    // Case matters; duplicates of one uuid all go.
    write_text(root / "accounts.json", serialize_accounts({kA, kB, kA}));
    Stored upper{"AAAA", "Alex", "rt"};
    ASSERT_TRUE(store_account(root.path(), upper));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kA, kB, kA, upper}));
    ASSERT_TRUE(store_account(root.path(), kA));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB, upper, kA}));
}

TEST(AccountsStore, UnknownKeysAreDroppedAtTheNextSave) {
    TempDir root;
    write_text(root / "accounts.json", R"([{"uuid":"bbbb","name":"Bea","refresh_token":"rt-b","x":1}])");
    ASSERT_TRUE(store_account(root.path(), kA));
    EXPECT_EQ(read_text(root / "accounts.json"), serialize_accounts({kB, kA}));
}

TEST(AccountsStore, ALeftoverTemporaryFileDoesNotWidenTheMode) {
    TempDir root;
    write_text(root / "accounts.json.tmp", "partial");
    ::chmod((root / "accounts.json.tmp").c_str(), 0644);
    ASSERT_TRUE(save_accounts({kA}, root.path()));
    EXPECT_EQ(mode_of(root / "accounts.json"), 0600u);
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kA}));
}

TEST(AccountsStore, DamagedFileIsKeptAsBrokenBeforeTheNewList) {
    TempDir root;
    const std::string damaged = R"([{"uuid":"bbbb","name":"Bea"}])";
    write_text(root / "accounts.json.broken", "older");
    write_text(root / "accounts.json", damaged);
    EXPECT_TRUE(load_accounts(root.path()).empty());
    EXPECT_EQ(read_text(root / "accounts.json"), damaged);  // reading changes nothing

    ASSERT_TRUE(store_account(root.path(), kA));
    EXPECT_EQ(read_text(root / "accounts.json.broken"), damaged);
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kA}));
}

TEST(AccountsStore, RemovalKeepsOrderAndRefusesADamagedFile) {
    TempDir root;
    ASSERT_TRUE(save_accounts({kA, kB, kA}, root.path()));
    ASSERT_TRUE(remove_stored_account(root.path(), "aaaa"));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB}));
    ASSERT_TRUE(remove_stored_account(root.path(), "unknown"));
    EXPECT_EQ(load_accounts(root.path()), (std::vector<Stored>{kB}));

    TempDir empty;  // no file: the removal writes an empty list
    ASSERT_TRUE(remove_stored_account(empty.path(), "x"));
    EXPECT_EQ(read_text(empty / "accounts.json"), "[]");

    write_text(root / "accounts.json", "[{");
    auto r = remove_stored_account(root.path(), "bbbb");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("cannot read accounts.json: ")) << r.error().text();
    EXPECT_EQ(read_text(root / "accounts.json"), "[{");
}

TEST(AccountsStore, ConcurrentStoresOfDifferentAccountsKeepBoth) {
    TempDir root;
    for (int round = 0; round < 20; ++round) {
        fs::remove(root / "accounts.json");
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { EXPECT_TRUE(store_account(root.path(), {std::to_string(i), "n", "r"})); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(load_accounts(root.path()).size(), 4u) << "round " << round;
    }
}
