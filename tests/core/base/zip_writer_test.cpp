// The ZIP writer: headers as other readers expect them, ZIP64 end records
// when counts or offsets outgrow the classic ones, failures that stop it.
#include "base/zip_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/archive.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;

// Reads an unsigned little-endian integer of `bytes` bytes (at most 8) starting at `at`, folding
// from the highest byte down: "\x34\x12" gives 0x1234. There is no bounds check, so at + bytes
// must lie within b.
std::uint64_t le(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// One central directory record as its bytes give it.
struct Central {
    // Fields in the order they are read at fixed offsets from the record's start; name and extra
    // follow the 46-byte fixed part.
    std::uint64_t needed, flags, method, time, date, crc, compressed, size, external, offset;
    std::string name, extra;
};

// Finds each central directory signature in turn and decodes the record there, so records come
// back in archive order. The length fields at offsets 28 and 30 decide where name and extra end.
std::vector<Central> central_records(const std::string& b) {
    std::vector<Central> out;
    for (std::size_t at = b.find("PK\x01\x02"); at != std::string::npos; at = b.find("PK\x01\x02", at + 4)) {
        const std::size_t name_len = le(b, at + 28, 2), extra_len = le(b, at + 30, 2);
        out.push_back({le(b, at + 6, 2), le(b, at + 8, 2), le(b, at + 10, 2), le(b, at + 12, 2), le(b, at + 14, 2),
                       le(b, at + 16, 4), le(b, at + 20, 4), le(b, at + 24, 4), le(b, at + 38, 4), le(b, at + 42, 4),
                       b.substr(at + 46, name_len), b.substr(at + 46 + name_len, extra_len)});
    }
    return out;
}

// Writes the entries through a fresh descriptor positioned at `start`.
Status write_zip(const fs::path& path, std::uint64_t start,
                 const std::vector<std::tuple<std::string, ZipMethod, std::string>>& entries) {
    // The archive can be placed at any start offset; seeking past the end of the fresh file leaves
    // a hole before the writer's first byte.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error(errno));
    ::lseek(fd, static_cast<off_t>(start), SEEK_SET);
    ZipWriter zip(fd);
    // Status starts as success; the first failing add skips all later adds and finish, and that
    // failure is what the caller gets.
    Status done;
    for (const auto& [name, method, data] : entries)
        if (done) done = zip.add(name, method, data);
    if (done) done = zip.finish();
    ::close(fd);
    return done;
}

TEST(ZipWriter, WritesHeadersOtherReadersAccept) {
    struct Case {
        std::string name;
        ZipMethod method;
        std::string data;
        std::uint64_t needed, flags;
    };
    // needed is 20 for deflated and 10 for stored entries, and flag 0x0800 is set for exactly the
    // names with non-ASCII bytes. The empty deflated entry checks that a zero-length stream still
    // reads back.
    const Case cases[] = {
        {"instance.json", ZipMethod::deflated, R"({"id":"x"})", 20, 0},
        {"minecraft/Über/ä.txt", ZipMethod::deflated, std::string(5000, '{'), 20, 0x0800},
        {"minecraft/a.png", ZipMethod::stored, "png bytes", 10, 0},
        {"minecraft/日本.png", ZipMethod::stored, "", 10, 0x0800},
        {"empty.json", ZipMethod::deflated, "", 20, 0},
    };
    TempDir dir;
    std::vector<std::tuple<std::string, ZipMethod, std::string>> entries;
    for (const Case& c : cases) entries.emplace_back(c.name, c.method, c.data);
    ASSERT_TRUE(write_zip(dir / "a.zip", 0, entries));

    const std::string bytes = read_text(dir / "a.zip");
    const auto records = central_records(bytes);
    ASSERT_EQ(records.size(), std::size(cases));
    auto zip = ZipReader::open(dir / "a.zip");
    ASSERT_TRUE(zip) << zip.error().text();
    ASSERT_EQ(zip->entry_count(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const Central& r = records[i];
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.needed, c.needed) << c.name;
        EXPECT_EQ(r.flags, c.flags) << c.name;
        EXPECT_EQ(r.method, static_cast<std::uint64_t>(c.method)) << c.name;
        // Every entry carries the same fixed DOS time and date constants.
        EXPECT_EQ(r.time, kZipEntryDosTime);
        EXPECT_EQ(r.date, kZipEntryDosDate);
        // External attributes hold a Unix mode in their upper 16 bits: a regular file readable and
        // writable by all.
        EXPECT_EQ(r.external, 0100666u << 16) << c.name;
        EXPECT_EQ(r.extra, "") << c.name;
        EXPECT_EQ(r.size, c.data.size()) << c.name;
        // Only stored entries must keep the compressed size equal to the size; deflated sizes
        // depend on the compressor.
        if (c.method == ZipMethod::stored) {
            EXPECT_EQ(r.compressed, c.data.size()) << c.name;
        }
        // The local header was filled in with what the directory says.
        const std::string local = bytes.substr(r.offset, 30);
        ASSERT_EQ(local.substr(0, 4), "PK\x03\x04");
        EXPECT_EQ(le(local, 4, 2), c.needed);
        EXPECT_EQ(le(local, 6, 2), c.flags);
        EXPECT_EQ(le(local, 14, 4), r.crc);
        EXPECT_EQ(le(local, 18, 4), r.compressed);
        EXPECT_EQ(le(local, 22, 4), r.size);
        EXPECT_EQ(le(local, 28, 2), 0u) << "no extra field below the ZIP64 sizes";
        // Reading back through ZipReader checks the data and, after the last byte, the CRC; 1 <<
        // 20 caps the read at 1 MiB.
        EXPECT_EQ(*zip->read_entry_text(i, 1 << 20), c.data) << c.name;  // CRC checked at the end
    }
    // No ZIP64 end record is written while counts and offsets fit the classic fields.
    EXPECT_EQ(bytes.find("PK\x06\x06"), std::string::npos);

    // The external check runs only where a python3 is found, so the test still passes without one.
    if (auto python = test::find_python3(); !python.empty()) {
        auto check = test::python_zip_check(python, dir / "a.zip");
        EXPECT_TRUE(check.ok) << check.text;
    }
}

TEST(ZipWriter, Zip64EndRecordsWhenCountOrOffsetOutgrowTheClassicFields) {
    TempDir dir;
    // More entries than the classic count holds.
    std::vector<std::tuple<std::string, ZipMethod, std::string>> many;
    // 65536 entries is one more than the 16-bit count can hold, so the classic end record carries
    // 0xFFFF and the ZIP64 end record the true count at offset 32.
    for (int i = 0; i < 65536; ++i) many.emplace_back("f" + std::to_string(i), ZipMethod::stored, "");
    ASSERT_TRUE(write_zip(dir / "many.zip", 0, many));
    // An archive whose entries begin past 4 GiB (a sparse hole before them).
    const std::uint64_t start = 5ull << 30;
    ASSERT_TRUE(write_zip(dir / "far.zip", start,
                          {{"a.txt", ZipMethod::deflated, std::string(3000, 'a')}, {"b.png", ZipMethod::stored, "b"}}));

    const std::string many_bytes = read_text(dir / "many.zip");
    const std::size_t end = many_bytes.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(le(many_bytes, end + 10, 2), 0xFFFFu);
    const std::size_t end64 = many_bytes.rfind("PK\x06\x06");
    ASSERT_NE(end64, std::string::npos);
    EXPECT_EQ(le(many_bytes, end64 + 32, 8), 65536u);
    auto many_zip = ZipReader::open(dir / "many.zip");
    ASSERT_TRUE(many_zip) << many_zip.error().text();
    EXPECT_EQ(many_zip->entry_count(), 65536u);
    EXPECT_EQ(many_zip->entry(65535)->name, "f65535");

    // Only the tail holds data; read it without the hole.
    std::string far;
    {
        const int fd = ::open((dir / "far.zip").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The 4096-byte read covers the two small entries and every record after them, without
        // loading the 5 GiB hole.
        far.resize(4096);
        const ssize_t n = ::pread(fd, far.data(), far.size(), static_cast<off_t>(start));
        ::close(fd);
        ASSERT_GT(n, 0);
        far.resize(static_cast<std::size_t>(n));
    }
    const auto records = central_records(far);
    ASSERT_EQ(records.size(), 2u);
    for (const Central& r : records) {
        // Each offset field holds the 0xFFFFFFFF marker and the real offset moves into a ZIP64
        // extra field with id 1 and 8 data bytes; version 45 is needed to read it. The first
        // entry's offset is the start position itself.
        EXPECT_EQ(r.offset, 0xFFFFFFFFu) << r.name;
        EXPECT_EQ(r.needed, 45u) << r.name;
        ASSERT_EQ(r.extra.size(), 12u) << r.name;  // id, length, the offset alone
        EXPECT_EQ(le(r.extra, 0, 2), 1u);
        EXPECT_EQ(le(r.extra, 2, 2), 8u);
    }
    EXPECT_EQ(le(records[0].extra, 4, 8), start);
    EXPECT_NE(far.find("PK\x06\x06"), std::string::npos);
    auto far_zip = ZipReader::open(dir / "far.zip");
    ASSERT_TRUE(far_zip) << far_zip.error().text();
    EXPECT_EQ(*far_zip->read_entry_text(0, 1 << 20), std::string(3000, 'a'));
    EXPECT_EQ(*far_zip->read_entry_text(1, 1 << 20), "b");

    if (auto python = test::find_python3(); !python.empty()) {
        for (const char* name : {"many.zip", "far.zip"}) {
            auto check = test::python_zip_check(python, dir / name);
            EXPECT_TRUE(check.ok) << name << ": " << check.text;
        }
    }
}

TEST(ZipWriter, FailuresStopTheArchive) {
    TempDir dir;
    test::write_text(dir / "ro.zip", "");
    {
        // Writes to a descriptor that cannot be written fail with the system's error.
        const int fd = ::open((dir / "ro.zip").c_str(), O_RDONLY | O_CLOEXEC);
        // The descriptor is read-only, so the writer's first write fails with the system's error
        // number, and finish on the failed writer keeps failing.
        ZipWriter zip(fd);
        auto done = zip.add("a.txt", ZipMethod::stored, "a");
        if (done) done = zip.finish();
        ::close(fd);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().text().find("os error 9"), std::string::npos) << done.error().text();
        EXPECT_FALSE(zip.finish());
    }
    {
        const int fd = ::open((dir / "b.zip").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ZipWriter zip(fd);
        // begin announces the entry's uncompressed size: writing past it fails, and no other entry
        // may begin while this one is open.
        ASSERT_TRUE(zip.begin("a.txt", ZipMethod::deflated, 3));
        EXPECT_TRUE(zip.write("abc"));
        EXPECT_FALSE(zip.write("d")) << "more than announced";
        EXPECT_FALSE(zip.begin("b.txt", ZipMethod::stored, 0)) << "the entry is still open";
        ::close(fd);
    }
}

}  // namespace
}  // namespace quillomere
