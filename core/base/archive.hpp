// Reading ZIP archives safely (natives jars, modpack files, dropped files).
//
// libzip trusts an entry's declared size: a deflate stream may inflate far
// beyond it. Every read here counts the bytes it actually gets and fails as
// soon as an entry yields more than it declared, or at the end when it
// yielded fewer. libzip checks the CRC-32 when an entry is read to its end;
// a mismatch fails with "Invalid checksum".
//
// Extraction writes regular files only: an entry marked as a symbolic link
// is never created as one, and the target is opened without following links
// (neither the file itself nor any folder between the root and it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

#include "base/text.hpp"

struct zip;

namespace quillomere {

namespace fs = std::filesystem;

struct ZipEntryInfo {
    std::string raw_name;  // the stored bytes
    std::string name;      // raw_name as UTF-8, invalid sequences replaced
    std::uint64_t size = 0;             // declared uncompressed size
    std::uint64_t compressed_size = 0;  // declared stored size
    bool is_dir = false;      // the raw name ends in "/" or "\"
    bool is_symlink = false;  // Unix attributes mark it as a symbolic link
    bool encrypted = false;
};

struct ExtractOptions {
    // Create missing folders between the root and the file (never through links).
    bool create_parents = false;
    // Mode of a newly created file, less the process's file-creation mask.
    mode_t mode = 0666;
};

class ZipReader {
public:
    // Opens a file and reads its central directory. A missing or unreadable
    // file fails with the operating system's error, anything but a regular
    // file with kNotARegularFile (without waiting on a pipe); a file that is
    // not a ZIP archive with libzip's message.
    static Result<ZipReader> open(const fs::path& path);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    std::uint64_t entry_count() const;
    Result<ZipEntryInfo> entry(std::uint64_t index) const;
    // The index of the entry whose raw name is exactly `raw_name`.
    std::optional<std::uint64_t> find(std::string_view raw_name) const;

    // Streams the entry's content to `sink` in chunks of at most 8192 bytes.
    // A sink failure ends the read with that error.
    using Sink = std::function<Status(std::string_view chunk)>;
    Status read_entry(std::uint64_t index, const Sink& sink) const;

    // The whole content; fails with "entry too large" when it declares more
    // than max_bytes (before reading anything).
    Result<std::string> read_entry_text(std::uint64_t index, std::uint64_t max_bytes) const;

    // Writes the entry to `rel` below `root`: rel passes safe_join (so "\"
    // separates and "..", absolute paths and empty paths fail), no link is
    // followed on the way, and an existing file is truncated and overwritten.
    Status extract_entry(std::uint64_t index, const fs::path& root, std::string_view rel,
                         const ExtractOptions& options = {}) const;

private:
    explicit ZipReader(::zip* archive) : archive_(archive) {}
    ::zip* archive_ = nullptr;
};

}  // namespace quillomere
