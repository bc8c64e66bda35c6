/*
 * Builds test files: byte strings that start with an image format's signature, padded with zero
 * bytes or cut to a requested size, and world folders whose level.dat has a chosen size and
 * modification time.
 */
#include "image_fixtures.hpp"

#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <utime.h>
#include <fcntl.h>

namespace quillomere::test {
namespace {
std::string padded(std::string head, std::size_t size) {
    // Shorter heads are zero-filled and longer ones truncated, so png_bytes(4) gives only the
    // first 4 signature bytes.
    if (head.size() < size) head.append(size - head.size(), '\0');
    else head.resize(size);
    return head;
}
}  // namespace

std::string png_bytes(std::size_t size) { return padded("\x89PNG\r\n\x1a\n", size); }
std::string jpeg_bytes(std::size_t size) { return padded("\xFF\xD8\xFF", size); }
// The explicit length of 12 keeps the embedded zero bytes, which the plain C-string constructor
// would stop at.
std::string webp_bytes(std::size_t size) { return padded(std::string("RIFF\x10\0\0\0WEBP", 12), size); }
std::string gif_bytes(std::size_t size) { return padded("GIF89a", size); }

void write_bytes(const fs::path& path, std::string_view bytes) {
    // write_bytes creates the parent folders, which is also what creates the world folder in
    // make_world.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void set_mtime(const fs::path& path, long long unix_seconds) {
    // The access time and modification time are both set to the same value.
    struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    // A relative path resolves against the current directory, and flag 0 follows symbolic links.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot set time of " + path.string());
}

fs::path make_world(const fs::path& saves, std::string_view name, long long mtime, std::size_t level_bytes) {
    fs::path world = saves / std::string(name);
    write_bytes(world / "level.dat", std::string(level_bytes, 'x'));
    // Only level.dat gets the time; the folder keeps whatever time the write gave it.
    set_mtime(world / "level.dat", mtime);
    return world;
}

}  // namespace quillomere::test
