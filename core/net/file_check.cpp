/*
 * Checks whether a file already at a download's destination matches what the job expects, using
 * its size when one is given and its SHA-1 otherwise. The digest is computed by reading the file
 * in 64 KiB blocks through open_regular_file, and the descriptor is closed on both the error path
 * and the normal path.
 */
#include "net/file_check.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/digest.hpp"
#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace quillomere {

bool file_is_current(const fs::path& dest, std::optional<std::uint64_t> size, const std::optional<std::string>& sha1) {
    struct stat st;
    // A destination that cannot be stat'ed, missing or not, counts as not current.
    if (::stat(dest.c_str(), &st) != 0) return false;
    return file_is_current(st, dest.native(), size, sha1);
}

bool file_is_current(const struct stat& st, const std::string& dest, std::optional<std::uint64_t> size,
                     const std::optional<std::string>& sha1) {
    // A known size settles the answer by itself, so the SHA-1 is never read when a size is given.
    if (size) return static_cast<std::uint64_t>(st.st_size) == *size;
    // With neither size nor digest, any file that exists is accepted.
    if (!sha1) return true;
    auto digest = file_sha1(dest);
    return digest && digest_matches(*digest, *sha1);
}

bool digest_matches(std::string_view digest, std::string_view expected) { return ascii_iequals(digest, expected); }

Result<std::string> file_sha1(const fs::path& path) {
    // Regular files only: a pipe at the path must not hold the caller up.
    QM_TRY(int fd, open_regular_file(path));
    Sha1 sha;
    std::vector<char> block(65536);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            // A read cut short by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            Error e = os_error(errno);
            ::close(fd);
            return fail(std::move(e));
        }
        if (n == 0) break;
        sha.update(block.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return sha.hex();
}

}  // namespace quillomere
