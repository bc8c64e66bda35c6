// The safe ZIP reader: real byte counts, CRC checks, no links followed or made.
#include "base/archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "no_hang.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;
using test::ZipBuilder;
using test::ZipFixtureEntry;

// Valid two- and four-byte sequences come through untouched; only invalid bytes are replaced with
// a fixed three-byte sequence, as many times as the comments on the rows count.
TEST(LossyUtf8, ReplacesEachInvalidSequence) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.so", "plain.so"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},                    // truncated three-byte sequence: one replacement
        {"\xe2\x82" "x", "\xef\xbf\xbd" "x"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},        // overlong: two
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: three
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

TEST(ZipReader, ListsAndReadsEntries) {
    TempDir tmp;
    ZipFixtureEntry stored{"s.txt", "stored text"};
    stored.deflate = false;
    ZipFixtureEntry link{"link.so", "/etc/passwd"};
    link.unix_mode = S_IFLNK | 0777;
    // Five entries in order: a deflated 20000-byte file, a stored file, a directory, a symlink
    // marked only by its unix mode, and a name with a byte that is not valid UTF-8.
    ZipBuilder().add("a/b.txt", std::string(20000, 'x')).add(stored).add_dir("d/").add(link).add("bad\xff.so", "z")
        .write(tmp / "a.zip");
    auto zip = ZipReader::open(tmp / "a.zip");
    ASSERT_TRUE(zip) << zip.error().text();
    ASSERT_EQ(zip->entry_count(), 5u);
    auto e0 = zip->entry(0);
    EXPECT_EQ(e0->name, "a/b.txt");
    EXPECT_EQ(e0->size, 20000u);
    EXPECT_FALSE(e0->is_dir || e0->is_symlink);
    EXPECT_TRUE(zip->entry(2)->is_dir);
    EXPECT_TRUE(zip->entry(3)->is_symlink);
    // raw_name keeps the archive's bytes, while name holds the lossy_utf8 form.
    EXPECT_EQ(zip->entry(4)->raw_name, "bad\xff.so");
    EXPECT_EQ(zip->entry(4)->name, "bad\xef\xbf\xbd.so");
    // The second argument is a size limit; 1 << 20 is well above the 20000 bytes.
    EXPECT_EQ(*zip->read_entry_text(0, 1 << 20), std::string(20000, 'x'));
    EXPECT_EQ(*zip->read_entry_text(1, 100), "stored text");
    EXPECT_EQ(zip->find("s.txt"), 1u);
    // find compares names exactly, case included.
    EXPECT_FALSE(zip->find("S.TXT"));
    // A limit one byte under the entry's size is already refused.
    auto big = zip->read_entry_text(0, 19999);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "entry too large");
}

TEST(ZipReader, RefusesBrokenEntries) {
    TempDir tmp;
    struct Case {
        const char* what;
        ZipFixtureEntry entry;
        std::string error;
    };
    std::vector<Case> cases;
    {
        ZipFixtureEntry e{"x.so", "hello world"};
        e.crc = 0x12345678;
        // The same wrong CRC fails both deflated and stored data, so the check does not depend on
        // inflating.
        cases.push_back({"wrong CRC, deflated", e, "Invalid checksum"});
        e.deflate = false;
        cases.push_back({"wrong CRC, stored", e, "Invalid checksum"});
    }
    {
        // A small declared size over a stream that inflates to 1 MiB.
        ZipFixtureEntry e{"bomb.so", std::string(1 << 20, '\0')};
        e.declared_size = 100;
        cases.push_back({"inflates past its size", e, "entry bomb.so is larger than its declared size"});
    }
    {
        // Declared sizes are checked in both directions: too many bytes and too few both fail.
        ZipFixtureEntry e{"short.so", "abc"};
        e.declared_size = 10;
        cases.push_back({"yields fewer bytes", e, "entry short.so is smaller than its declared size"});
    }
    for (const auto& c : cases) {
        ZipBuilder().add(c.entry).write(tmp / "c.zip");
        auto zip = ZipReader::open(tmp / "c.zip");
        ASSERT_TRUE(zip) << c.what;
        // Counts the bytes handed to the callback; the bound below is the larger of the declared
        // size and the real content, which is 1 MiB for the bomb.
        std::uint64_t seen = 0;
        auto st = zip->read_entry(0, [&](std::string_view chunk) -> Status {
            seen += chunk.size();
            return {};
        });
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().text(), c.error) << c.what;
        EXPECT_LE(seen, std::max<std::uint64_t>(c.entry.declared_size.value_or(0), c.entry.content.size())) << c.what;
    }
}

TEST(ZipReader, OpenFailures) {
    TempDir tmp;
    auto missing = ZipReader::open(tmp / "none.zip");
    ASSERT_FALSE(missing);
    // Open errors carry the OS message with its error number in parentheses.
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    test::write_text(tmp / "t.zip", "not a zip at all");
    auto bad = ZipReader::open(tmp / "t.zip");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "Not a zip archive");
    // A pipe (say, a pack file picked by its name) is not waited on.
    ASSERT_EQ(::mkfifo((tmp / "pipe.zip").c_str(), 0600), 0);
    // without_hanging fails the test if open blocks; opening a FIFO for reading normally waits for
    // a writer.
    auto piped = test::without_hanging("open a pipe", [&] { return ZipReader::open(tmp / "pipe.zip"); });
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().text(), kNotARegularFile);
    // A directory is refused with the same message.
    EXPECT_EQ(test::error_text(ZipReader::open(tmp.path())), kNotARegularFile);
}

TEST(ZipReader, ExtractNeverFollowsLinks) {
    TempDir tmp;
    fs::create_directories(tmp / "out");
    fs::create_directories(tmp / "elsewhere");
    test::write_text(tmp / "victim", "keep");
    ZipBuilder().add("f.so", "new").write(tmp / "a.zip");
    auto zip = ZipReader::open(tmp / "a.zip");
    ASSERT_TRUE(zip);

    // A link in place of the file.
    fs::create_symlink(tmp / "victim", tmp / "out" / "f.so");
    // The link at the target is not written through, so the victim keeps its text.
    auto st = zip->extract_entry(0, tmp / "out", "f.so");
    EXPECT_FALSE(st);
    EXPECT_EQ(read_text(tmp / "victim"), "keep");

    // A link in place of a folder on the way.
    fs::create_directory_symlink(tmp / "elsewhere", tmp / "out" / "sub");
    // Even with create_parents, an existing link on the path is refused rather than followed, so
    // nothing lands in elsewhere.
    st = zip->extract_entry(0, tmp / "out", "sub/f.so", {.create_parents = true});
    EXPECT_FALSE(st);
    EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "f.so"));

    // Plain cases: parents made on request, "\" separates, ".." refused.
    ASSERT_TRUE(zip->extract_entry(0, tmp / "out", "x\\y/z.so", {.create_parents = true}));
    EXPECT_EQ(read_text(tmp / "out" / "x" / "y" / "z.so"), "new");
    // A ".." component is refused, and the message names the given path.
    auto up = zip->extract_entry(0, tmp / "out", "../f.so");
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().text(), "unsafe path: ../f.so");
    // Without create_parents a missing folder is not made, and the OS error comes back as is.
    auto no_parent = zip->extract_entry(0, tmp / "out", "q/f.so");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().text(), "No such file or directory (os error 2)");
}

TEST(ZipReader, ExtractedFileHasTheUsualMode) {
    TempDir tmp;
    ZipBuilder().add("f.so", "x").write(tmp / "a.zip");
    auto zip = ZipReader::open(tmp / "a.zip");
    ASSERT_TRUE(zip->extract_entry(0, tmp.path(), "f.so"));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "f.so").c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and restored at once; with a
    // common mask of 022 the expected mode is 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
}  // namespace quillomere
