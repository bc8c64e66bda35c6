// Whether a file on disk is the one a download expects: its size, else its
// SHA-1, and the digest helpers behind it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Whether dest already satisfies the job. Never fails.
bool file_is_current(const fs::path& dest, std::optional<std::uint64_t> size, const std::optional<std::string>& sha1);
// The same for a file already looked up: `st` is what stat() gave for dest.
bool file_is_current(const struct stat& st, const std::string& dest, std::optional<std::uint64_t> size,
                     const std::optional<std::string>& sha1);

// Whether two hexadecimal digests are equal, ASCII letter case ignored.
bool digest_matches(std::string_view digest, std::string_view expected);

// 40 lower-case hexadecimal digits of a regular file (links followed);
// anything else fails with kNotARegularFile, without waiting on a pipe.
Result<std::string> file_sha1(const fs::path& path);

}  // namespace quillomere
