/*
 * Assembles ZIP archive bytes in memory from queued entries and checks them with an outside
 * reader. add and add_dir only append to entries_. bytes walks the entries in order: each local
 * header and its data go into out, while the matching central directory record is built in a
 * second buffer. That buffer and the end record are then appended. write saves bytes() to disk,
 * and find_python3 with python_zip_check run Python's zipfile over the result.
 */
#include "zip_builder.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "base/process.hpp"

namespace quillomere::test {

namespace {

// ZIP stores every integer little-endian, so 0x1234 appends byte 0x34 and then 0x12.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    // A windowBits of -15 produces raw deflate data with no zlib header or trailer, which is the
    // form ZIP method 8 holds.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The buffer is sized from deflateBound so that one Z_FINISH call can finish the stream; if it
    // were too small, rc would not be Z_STREAM_END and the function would throw.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    return out;
}

}  // namespace

ZipBuilder& ZipBuilder::add(std::string name, std::string content) {
    ZipFixtureEntry e;
    e.name = std::move(name);
    e.content = std::move(content);
    return add(std::move(e));
}

ZipBuilder& ZipBuilder::add(ZipFixtureEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
}

ZipBuilder& ZipBuilder::add_dir(std::string name) {
    ZipFixtureEntry e;
    e.name = std::move(name);
    e.deflate = false;
    e.unix_mode = S_IFDIR | 0755;
    return add(std::move(e));
}

std::string ZipBuilder::bytes() const {
    std::string out, central;
    for (const auto& e : entries_) {
        std::string data = e.deflate ? raw_deflate(e.content) : e.content;
        // The CRC and size come from the uncompressed content, not from data; the optional fields
        // replace them so tests can build broken archives.
        std::uint32_t crc = e.crc.value_or(
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                             static_cast<uInt>(e.content.size()))));
        std::uint32_t usize = e.declared_size.value_or(static_cast<std::uint32_t>(e.content.size()));
        std::uint32_t csize = static_cast<std::uint32_t>(data.size());
        std::uint32_t method = e.deflate ? 8 : 0;
        // This is where the local header starts; the central record stores it so readers can find
        // the entry.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        // Local file header.
        put32(out, 0x04034b50);
        // Version needed to extract is 20, meaning 2.0; the general-purpose flags that follow are
        // zero.
        put16(out, 20);
        put16(out, 0);
        put16(out, method);
        put16(out, 0);       // time
        put16(out, 0x21);    // date: 1980-01-01
        put32(out, crc);
        put32(out, csize);
        put32(out, usize);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += data;
        // Central directory record.
        put32(central, 0x02014b50);
        // A high byte of 3 marks a Unix origin, which tells readers to take the top 16 bits of the
        // external attributes as st_mode.
        put16(central, (3u << 8) | 20);  // made by Unix
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, csize);
        put32(central, usize);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The mode goes in the high half; a regular file gets 0100644 << 16.
        put32(central, e.unix_mode.value_or(S_IFREG | 0644) << 16);
        put32(central, offset);
        central += e.name;
    }
    // The central directory starts right after the last local entry, because the offset is taken
    // only once all entries are written.
    std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The entry count for this disk and the total are the same because the archive has one disk;
    // each count is a 16-bit field.
    put16(out, static_cast<std::uint32_t>(entries_.size()));
    put16(out, static_cast<std::uint32_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string b = bytes();
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
    // One check covers both open and write failures, since the stream's failbit stays set.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path find_python3() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // The last segment has no colon, so npos empties rest and ends the loop; empty segments
        // are skipped rather than treated as the current directory.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / "python3";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

PythonZipCheck python_zip_check(const std::filesystem::path& python, const std::filesystem::path& archive) {
    static constexpr const char* kScript = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad entry " + bad)
    for i in z.infolist():
        print(i.filename, i.file_size)
)";
    // The archive path follows the script, so it arrives in Python as sys.argv[1].
    auto run = quillomere::run_captured({.argv = {python.string(), "-c", kScript, archive.string()}}, {});
    // If the process cannot be launched, the check fails and reports the launcher's error text.
    if (!run) return {false, run.error().text()};
    if (!run->status.success()) return {false, run->err_tail};
    return {true, run->out_tail};
}

}  // namespace quillomere::test
