// Builders for small test pictures and world folders: only the first bytes
// that type checks look at, padded to the size a test needs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillomere::test {

namespace fs = std::filesystem;

// The 8-byte PNG signature followed by zero bytes up to `size` (at least 8).
std::string png_bytes(std::size_t size = 64);
// FF D8 FF followed by zero bytes up to `size` (at least 3).
std::string jpeg_bytes(std::size_t size = 64);
// "RIFF", a length, "WEBP", then zero bytes up to `size` (at least 12).
std::string webp_bytes(std::size_t size = 64);
// "GIF89a" followed by zero bytes up to `size`.
std::string gif_bytes(std::size_t size = 64);

// Writes `bytes` to `path`, creating parent folders.
void write_bytes(const fs::path& path, std::string_view bytes);

// Creates "<saves>/<name>/level.dat" (of `level_bytes` bytes) with the given
// modification time in Unix seconds, and returns the world folder.
fs::path make_world(const fs::path& saves, std::string_view name, long long mtime, std::size_t level_bytes = 10);

// Sets a file's modification time (links followed).
void set_mtime(const fs::path& path, long long unix_seconds);

}  // namespace quillomere::test
