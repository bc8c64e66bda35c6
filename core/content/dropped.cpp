/*
 * Adds files dropped onto an instance. Each path is checked and classified by its extension, and a
 * ZIP also by the entry names in its central directory; the file is then copied into the matching
 * folder. add_files drives the loop, and list_zip_entry_names opens the file for
 * read_central_names. read_central_names walks the end record and central directory through a
 * WindowReader, and detect_content_kind picks the kind from the names. Each copy runs under the
 * instance's metadata lock, reopens the source and writes a temporary file that is renamed without
 * replacing anything. add_files_compact renders the added and skipped lists as JSON.
 */
#include "content/dropped.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "content/content.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "instances/instance.hpp"
#include "instances/worlds.hpp"

namespace quillomere {

namespace {

// Code page 437, bytes 0x80..0xFF; the lower half is ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ZIP stores numbers little-endian, so the first byte is the lowest; the caller must have the
// bytes available.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Reads a 64-bit field as two 32-bit halves, low half first.
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// These are the signatures of the end record, the ZIP64 locator, the ZIP64 end record and a
// central header; 22 and 46 are the fixed sizes of the end record and a central header before
// their variable parts.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;

// Reads a file through one window of bytes, so walking the central
// directory costs one system call per 64 KiB rather than two per entry.
class WindowReader {
public:
    WindowReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    // `n` bytes at `offset`, or nullptr when the file ends before them.
    const unsigned char* at(std::uint64_t offset, std::size_t n) {
        // offset is checked against size first, so size_ - offset cannot wrap, and the test never
        // adds offset to n.
        if (offset > size_ || n > size_ - offset) return nullptr;
        // The window is reused when it already covers the whole range; otherwise it is refilled
        // starting at offset.
        if (offset < start_ || offset + n > start_ + buf_.size()) {
            // Reads the larger of n and 64 KiB, but never past the end of the file; for example,
            // 10 bytes at 1000 in a 5000-byte file reads 4000 bytes.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kWindow), size_ - offset));
            buf_.resize(want);
            std::size_t got = 0;
            // Retries on EINTR and continues after short reads; end of file or an error stops with
            // whatever was read.
            while (got < want) {
                const ssize_t r = ::pread(fd_, buf_.data() + got, want - got, static_cast<off_t>(offset + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            // The buffer shrinks to the bytes actually read, so the coverage test never counts
            // unread bytes; start_ moves even after a short read.
            buf_.resize(got);
            start_ = offset;
            if (got < n) return nullptr;
        }
        return buf_.data() + (offset - start_);
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    int fd_;
    std::uint64_t size_;
    std::uint64_t start_ = 0;
    std::vector<unsigned char> buf_;
};

// Reads the names from the central directory itself rather than through the
// ZIP reader: libzip refuses an archive with data in front of it (a
// self-extracting stub), and such a pack must still be recognised.
Result<std::vector<std::string>> read_central_names(int fd, std::uint64_t size, std::size_t limit) {
    const auto not_zip = [] { return fail("not a ZIP archive"); };
    if (size < kEndSize) return not_zip();
    WindowReader reader(fd, size);
    // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
    const std::uint64_t tail = std::min<std::uint64_t>(size, kEndSize + 0xFFFF);
    const unsigned char* t = reader.at(size - tail, static_cast<std::size_t>(tail));
    if (!t) return not_zip();
    std::optional<std::uint64_t> end_pos;
    // Searches backward from the last position where a 22-byte record fits, so the last signature
    // wins; a match counts only if the comment length at i+20 keeps i+22+length within tail.
    for (std::uint64_t i = tail - kEndSize + 1; i-- > 0;) {
        if (u32(t + i) == kEndSig && i + kEndSize + u16(t + i + 20) <= tail) {
            end_pos = size - tail + i;
            break;
        }
    }
    if (!end_pos) return not_zip();
    // This record lies within the tail already in the window, so the read returns it.
    const unsigned char* end = reader.at(*end_pos, kEndSize);
    std::uint64_t count = u16(end + 10);
    std::uint64_t cd_size = u32(end + 12);
    std::uint64_t cd_offset = u32(end + 16);
    // A field at its all-ones maximum means the real values are in the ZIP64 end record, which the
    // 20-byte locator just before the end record points to.
    if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
        const unsigned char* loc = *end_pos >= 20 ? reader.at(*end_pos - 20, 20) : nullptr;
        if (!loc || u32(loc) != kEnd64LocatorSig) return not_zip();
        const std::uint64_t end64_pos = u64(loc + 8);
        const unsigned char* end64 = reader.at(end64_pos, 56);
        if (!end64 || u32(end64) != kEnd64Sig) return not_zip();
        // The three ZIP64 values, read as 64-bit fields, replace all three from the end record.
        count = u64(end64 + 32);
        cd_size = u64(end64 + 40);
        cd_offset = u64(end64 + 48);
    }
    // Data in front of the archive (a self-extracting stub) shifts every
    // offset; the directory then ends where the end record begins.
    const unsigned char* first = reader.at(cd_offset, 4);
    // When the recorded offset does not reach a central header, the directory is assumed to end
    // where the end record begins; for example, an end record at 10000 with a 600-byte directory
    // starts the read at 9400.
    if (count > 0 && (!first || u32(first) != kCentralSig) && cd_size <= *end_pos) cd_offset = *end_pos - cd_size;

    std::vector<std::string> names;
    std::uint64_t pos = cd_offset;
    // At most limit entries are read, and the reservation is capped at 4096, so a large count in
    // the file cannot force a large allocation.
    const std::uint64_t n = std::min<std::uint64_t>(count, limit);
    names.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 4096)));
    for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char* h = reader.at(pos, kCentralSize);
        // A missing or unsigned header fails the whole archive, and the names already read are
        // discarded.
        if (!h || u32(h) != kCentralSig) return not_zip();
        const std::size_t name_len = u16(h + 28);
        // The next header follows the name, the extra field and the comment, whose lengths are
        // stored at 28, 30 and 32.
        const std::uint64_t next = pos + kCentralSize + name_len + u16(h + 30) + u16(h + 32);
        const unsigned char* name = reader.at(pos + kCentralSize, name_len);
        if (!name) return not_zip();
        // Each name passes through zip_name_text, so a name that is not UTF-8 is read as code page
        // 437.
        names.push_back(zip_name_text(std::string_view(reinterpret_cast<const char*>(name), name_len)));
        pos = next;
    }
    return names;
}

// Opens a dropped path without blocking (a pipe or device put in its place
// must not hang the call) and checks what was opened.
struct Source {
    // Holds -1 until open_regular fills it; the destructor closes only a descriptor that was
    // opened.
    int fd = -1;
    std::uint64_t size = 0;
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
};

Result<void> open_regular(const fs::path& path, Source& out) {
    struct stat st {};
    QM_TRY(int fd, open_regular_file(path, &st));
    out.fd = fd;
    // The size comes from the stat data that open_regular_file fills in.
    out.size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

// The last normal component of a path ("" for "/" or a path ending in "..").
std::string last_component(std::string_view path) {
    std::string_view last;
    std::size_t i = 0;
    // Walks the slash-separated parts and skips empty ones and "."; for example, "/a/b/./" gives
    // "b" and "/a/.." gives "".
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") last = part;
        i = j + 1;
    }
    return last == ".." ? std::string() : lossy_utf8(last);
}

// Where an accepted file goes: its kind, the world for a data pack, and the target folder.
struct Placement {
    std::string kind;
    std::optional<std::string> world;
    fs::path folder;
};

// Copies the open source into "<folder>/<name>.part.<suffix>", flushes it and
// renames it to the name, never over an existing file. Gives a skip reason
// when a file of that name appeared meanwhile or the source grew past the
// limit while it was copied.
Result<std::optional<const char*>> copy_into(const Source& source, const fs::path& folder, const std::string& name) {
    // The temporary file lives in the target folder, so the final rename stays within one file
    // system.
    QM_TRY(TempFile tmp, create_temp_file(folder / (name + ".part"), 0644));
    // Closes and unlinks the temporary file before returning the error, so a failed copy leaves
    // nothing behind.
    auto drop = [&](Error e) -> Result<std::optional<const char*>> {
        ::close(tmp.fd);
        ::unlink(tmp.path.c_str());
        return fail(std::move(e));
    };
    std::uint64_t copied = 0;
    // Copies in 1 MiB chunks with pread from offset 0, whatever the descriptor's own position is.
    std::vector<char> buf(1 << 20);
    off_t in_off = 0;
    while (true) {
        const ssize_t n = ::pread(source.fd, buf.data(), buf.size(), in_off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return drop(os_error(errno));
        if (n == 0) break;
        in_off += n;
        copied += static_cast<std::uint64_t>(n);
        // The size is counted again during the copy, since the source may have grown after the
        // earlier checks; going past the limit is a skip, not an error.
        if (copied > kMaxDroppedFileBytes) {
            ::close(tmp.fd);
            ::unlink(tmp.path.c_str());
            return std::optional<const char*>(skip_reason::kTooLarge);
        }
        if (auto s = write_all(tmp.fd, std::string_view(buf.data(), static_cast<std::size_t>(n))); !s)
            return drop(std::move(s.error()));
    }
    // Flushed before the rename, so the final name never points at unwritten data.
    if (::fsync(tmp.fd) != 0) return drop(os_error(errno));
    if (::close(tmp.fd) != 0) {
        const int err = errno;
        ::unlink(tmp.path.c_str());
        return fail(os_error(err));
    }
    // rename_no_replace never overwrites; if the name exists afterwards, the failure is reported
    // as a skip.
    if (auto moved = rename_no_replace(tmp.path, folder / name); !moved) {
        ::unlink(tmp.path.c_str());
        // A file of that name that appeared meanwhile is kept, never replaced.
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) == 0) return std::optional<const char*>(skip_reason::kAlreadyThere);
        return fail(std::move(moved.error()));
    }
    // An empty optional means the file was added.
    return std::optional<const char*>();
}

}  // namespace

std::string zip_name_text(std::string_view raw) {
    // Valid UTF-8 is kept as is; otherwise each byte is decoded as code page 437, with bytes below
    // 0x80 as ASCII and higher bytes from the table.
    if (is_valid_utf8(raw)) return std::string(raw);
    std::string out;
    // A high byte becomes two or three UTF-8 bytes, so twice the input size is only an estimate.
    out.reserve(raw.size() * 2);
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        append_utf8(out, b < 0x80 ? char32_t(b) : char32_t(kCp437High[b - 0x80]));
    }
    return out;
}

Result<std::vector<std::string>> list_zip_entry_names(const fs::path& path, std::size_t limit) {
    Source source;
    QM_TRY_STATUS(open_regular(path, source));
    // A path that is not a regular file fails before any read, and the descriptor closes when
    // source goes out of scope.
    return read_central_names(source.fd, source.size, limit);
}

std::optional<std::string> detect_content_kind(const std::vector<std::string>& names) {
    auto any = [&](auto pred) { return std::ranges::any_of(names, pred); };
    // The order of checks matters. Any "shaders/" entry makes a shader pack, even when pack.mcmeta
    // is present. Without a top-level pack.mcmeta the archive is no pack at all. With one,
    // "assets/" wins over "data/", and a pack with neither counts as a resource pack.
    if (any([](const std::string& n) { return n.starts_with("shaders/"); })) return "shader";
    if (!any([](const std::string& n) { return n == "pack.mcmeta"; })) return std::nullopt;
    if (any([](const std::string& n) { return n.starts_with("assets/"); })) return "resourcepack";
    if (any([](const std::string& n) { return n.starts_with("data/"); })) return "datapack";
    return "resourcepack";
}

std::string add_files_compact(const AddFilesResult& result) {
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const AddedFile& a : result.added) {
        nlohmann::ordered_json o;
        o["name"] = a.name;
        o["kind"] = a.kind;
        // A missing world is written as null, so the "world" key is always present.
        o["world"] = a.world ? nlohmann::ordered_json(*a.world) : nlohmann::ordered_json(nullptr);
        added.push_back(std::move(o));
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    // Each skip becomes a two-element array of name and reason.
    for (const auto& [name, reason] : result.skipped) skipped.push_back(nlohmann::ordered_json::array({name, reason}));
    nlohmann::ordered_json out;
    out["added"] = std::move(added);
    out["skipped"] = std::move(skipped);
    return to_compact(out);
}

Result<AddFilesResult> add_files(const fs::path& root, std::string_view id, const std::vector<std::string>& paths) {
    QM_TRY(Instance instance, load_instance(root, id));
    AddFilesResult result;
    // Paths beyond kMaxDroppedPaths are ignored and are not reported as skipped.
    const std::size_t n = std::min(paths.size(), kMaxDroppedPaths);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& path = paths[i];
        // The name is computed first, so every skip reports it, even one for a path that fails the
        // first test.
        const std::string name = last_component(path);
        auto skip = [&](const char* reason) { result.skipped.emplace_back(name, reason); };

        struct stat st {};
        // A path is accepted only if it is absolute, its last name passes the file-name rule, and
        // stat, which follows links, finds a regular file.
        if (path.empty() || path[0] != '/' || !is_safe_file_name(name) || ::stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            skip(skip_reason::kNotAFile);
            continue;
        }
        // Checked early to avoid wasted work; the size is checked again on the opened file and
        // while copying.
        if (static_cast<std::uint64_t>(st.st_size) > kMaxDroppedFileBytes) {
            skip(skip_reason::kTooLarge);
            continue;
        }
        // Extension tests use the lowercased name, so "Pack.ZIP" counts, while the copy keeps the
        // original name.
        const std::string lower = unicode_lower(name);
        Placement place;
        if (lower.ends_with(".jar")) {
            if (instance.loader == Loader::vanilla) {
                skip(skip_reason::kVanilla);
                continue;
            }
            place = {"mod", std::nullopt, mods_dir(root, instance.id)};
        } else if (lower.ends_with(".zip")) {
            // An unreadable ZIP is treated as having no names, so it is skipped as not a pack
            // rather than failing the call.
            auto names = list_zip_entry_names(path);
            auto kind = detect_content_kind(names ? *names : std::vector<std::string>{});
            if (!kind) {
                skip(skip_reason::kNotAPack);
                continue;
            }
            std::optional<std::string> world;
            if (*kind == "datapack") {
                // Data packs go to the first world that scan_worlds returns; a failed world scan
                // ends the whole call.
                QM_TRY(auto worlds, scan_worlds(root, instance.id));
                if (worlds.empty()) {
                    skip(skip_reason::kNoWorld);
                    continue;
                }
                world = worlds.front().folder;
            }
            // A failure here, at the lock, at create_dirs or in copy_into ends the call with an
            // error, and files already added stay in their folders.
            QM_TRY(fs::path folder, content_dir(root, instance.id, *kind, world));
            place = {*kind, world, folder};
        } else {
            skip(skip_reason::kUnsupported);
            continue;
        }
        // The file goes in only while the instance is there: under its
        // metadata lock, which fails once the record has gone, so a removal
        // meanwhile is never undone by the folder made here.
        QM_TRY(auto guard, lock_metadata(root, instance.id));
        QM_TRY_STATUS(create_dirs(place.folder));
        // A file under the same name or its disabled name counts as already there, so dropping a
        // switched-off pack again is skipped.
        if (path_exists(place.folder / name) || path_exists(place.folder / (name + std::string(kDisabledSuffix)))) {
            skip(skip_reason::kAlreadyThere);
            continue;
        }
        // Opened only now and checked again: the path may name something
        // else than the file examined above.
        Source source;
        // Any failure to open the path is reported as not a file.
        if (!open_regular(path, source)) {
            skip(skip_reason::kNotAFile);
            continue;
        }
        if (source.size > kMaxDroppedFileBytes) {
            skip(skip_reason::kTooLarge);
            continue;
        }
        // copy_into returns an error that stops the call, a skip reason, or nothing when the file
        // was copied.
        QM_TRY(auto skipped, copy_into(source, place.folder, name));
        if (skipped) {
            skip(*skipped);
            continue;
        }
        result.added.push_back({name, place.kind, place.world});
    }
    return result;
}

}  // namespace quillomere
