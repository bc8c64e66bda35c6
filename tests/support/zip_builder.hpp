// Builds ZIP archives for tests byte by byte, including broken ones: a wrong
// CRC-32, a declared size that differs from the content, raw name bytes, Unix
// attributes such as a symbolic-link mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere::test {

struct ZipFixtureEntry {
    std::string name;     // raw bytes, stored as given
    std::string content;
    bool deflate = true;  // else stored
    std::optional<std::uint32_t> crc;            // replaces the true CRC-32
    std::optional<std::uint32_t> declared_size;  // replaces the true uncompressed size
    std::optional<std::uint32_t> unix_mode;      // e.g. S_IFLNK | 0777; default S_IFREG | 0644
};

class ZipBuilder {
public:
    ZipBuilder& add(std::string name, std::string content);
    ZipBuilder& add(ZipFixtureEntry entry);
    ZipBuilder& add_dir(std::string name);  // name should end in "/"
    std::string bytes() const;
    void write(const std::filesystem::path& path) const;

private:
    std::vector<ZipFixtureEntry> entries_;
};

// Python's zipfile as a reader independent of ours: "python3" found on PATH,
// or an empty path when there is none (tests then skip).
std::filesystem::path find_python3();

// Opens the archive with Python's zipfile and tests every entry (CRC-32 and
// sizes). On success the text holds one line per entry, "<name> <size>"; on
// failure, Python's message.
struct PythonZipCheck {
    bool ok = false;
    std::string text;
};
PythonZipCheck python_zip_check(const std::filesystem::path& python, const std::filesystem::path& archive);

}  // namespace quillomere::test
