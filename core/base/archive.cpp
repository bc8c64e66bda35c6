/*
 * Opens ZIP archives from a regular-file descriptor and reads their entries through libzip,
 * streaming each entry to a sink in fixed chunks while counting the bytes against its declared
 * size. read_entry_text and extract_entry both go through read_entry, so the size check and
 * libzip's checksum check cover every read. extract_entry adds a walk from the root by folder
 * descriptors that refuses links. A ZipReader alone owns its handle: a move leaves the source
 * null, and zip_discard closes the archive without writing anything back.
 */
#include "base/archive.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <zip.h>

#include "base/fsutil.hpp"
#include "base/paths.hpp"

namespace quillomere {

namespace {

// Size of read_entry's stack buffer, so each sink call gets at most 8192 bytes.
constexpr std::size_t kChunk = 8192;

// Text for an error code from zip_fdopen; a checksum error gets the same fixed text as
// zip_error_of gives.
std::string zip_error_text(int code) {
    if (code == ZIP_ER_CRC) return "Invalid checksum";
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

// Text for an error held by an archive or an open entry, with the checksum case fixed as above.
Error zip_error_of(zip_error_t* err) {
    if (zip_error_code_zip(err) == ZIP_ER_CRC) return Error("Invalid checksum");
    return Error(zip_error_strerror(err));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    // -1 means nothing to close; extract_entry sets it to -1 itself before closing, so it can
    // report close's error.
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Splits a path made by safe_join into its parts below root.
std::vector<std::string> parts_below(const fs::path& root, const fs::path& joined) {
    // Example: root "/r" and joined "/r/a/b.txt" give {"a", "b.txt"}; the last part is the file,
    // the rest are folders.
    std::vector<std::string> parts;
    auto rel = joined.lexically_relative(root);
    for (const auto& p : rel) parts.push_back(p.string());
    return parts;
}

}  // namespace

Result<ZipReader> ZipReader::open(const fs::path& path) {
    // Regular files only: a pipe at the path (a pack file picked by name,
    // say) must not hold the command up.
    QM_TRY(int fd, open_regular_file(path));
    // Receives libzip's error code when the open fails.
    int code = 0;
    ::zip* archive = zip_fdopen(fd, 0, &code);
    // On failure the descriptor has not passed to libzip, so it is closed here.
    if (!archive) {
        ::close(fd);
        return fail(zip_error_text(code));
    }
    return ZipReader(archive);
}

// The source is left with a null handle, so its destructor discards nothing.
ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
    if (this != &other) {
        // The handle held before is discarded first so it is not leaked.
        if (archive_) zip_discard(archive_);
        archive_ = std::exchange(other.archive_, nullptr);
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

std::uint64_t ZipReader::entry_count() const {
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    // libzip reports an error as a negative count, taken here as zero entries.
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW keeps the name as stored; a field the stat does not mark valid keeps its
    // default, so an unknown size reads as 0.
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0) return fail(zip_error_of(zip_get_error(archive_)));
    ZipEntryInfo info;
    if (st.valid & ZIP_STAT_NAME) info.raw_name = st.name;
    info.name = lossy_utf8(info.raw_name);
    if (st.valid & ZIP_STAT_SIZE) info.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) info.compressed_size = st.comp_size;
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    info.is_dir = !info.raw_name.empty() && (info.raw_name.back() == '/' || info.raw_name.back() == '\\');
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // The high 16 bits of the external attributes hold a Unix mode only when the creating system
    // was Unix; otherwise is_symlink stays false.
    if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
        info.is_symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    return info;
}

std::optional<std::uint64_t> ZipReader::find(std::string_view raw_name) const {
    // Copied so the name is NUL-terminated for libzip; it must match the raw bytes exactly.
    std::string name(raw_name);
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

Status ZipReader::read_entry(std::uint64_t index, const Sink& sink) const {
    // The entry's declared size is needed before reading, for the checks in the loop.
    QM_TRY(ZipEntryInfo info, entry(index));
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file) return fail(zip_error_of(zip_get_error(archive_)));
    // Closes the entry on every return path, including a failing sink.
    struct Closer {
        zip_file_t* f;
        ~Closer() { zip_fclose(f); }
    } closer{file};
    std::array<char, kChunk> buffer;
    std::uint64_t total = 0;
    while (true) {
        zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0) return fail(zip_error_of(zip_file_get_error(file)));
        // Zero means the stream has ended.
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked before the bytes go anywhere: an entry that inflates past
        // its declared size is refused, whatever the sink would do with it.
        if (total > info.size) return fail("entry " + info.name + " is larger than its declared size");
        QM_TRY_STATUS(sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    // Example: declared 100 bytes but only 60 arrive, so the read fails here after the sink has
    // taken all 60.
    if (total != info.size) return fail("entry " + info.name + " is smaller than its declared size");
    return {};
}

Result<std::string> ZipReader::read_entry_text(std::uint64_t index, std::uint64_t max_bytes) const {
    QM_TRY(ZipEntryInfo info, entry(index));
    // Checked against the declared size, which read_entry holds the actual length to, so the
    // reserve below is also bounded.
    if (info.size > max_bytes) return fail("entry too large");
    std::string out;
    out.reserve(static_cast<std::size_t>(info.size));
    QM_TRY_STATUS(read_entry(index, [&](std::string_view chunk) -> Status {
        out.append(chunk);
        return {};
    }));
    return out;
}

Status ZipReader::extract_entry(std::uint64_t index, const fs::path& root, std::string_view rel,
                                const ExtractOptions& options) const {
    QM_TRY(fs::path joined, safe_join(root, rel));
    std::vector<std::string> parts = parts_below(root, joined);
    if (parts.empty()) return fail("empty path");

    // Walk down from the root one folder at a time, refusing links.
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail(os_error(errno));
    // Every part but the last is a folder: for {"a", "b.txt"} only "a" is entered.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        // An existing folder is fine; a link at that name is then refused by the O_NOFOLLOW open
        // below.
        if (options.create_parents && ::mkdirat(dir.fd, name, 0777) != 0 && errno != EEXIST)
            return fail(os_error(errno));
        int next = ::openat(dir.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(os_error(errno));
        ::close(dir.fd);
        dir.fd = next;
    }
    // Without blocking: a pipe in the target's place must not hang the
    // extraction (and with it the launch); only a regular file is written.
    Fd out(::openat(dir.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    options.mode));
    if (out.fd < 0) return fail(os_error(errno));
    struct stat st {};
    if (::fstat(out.fd, &st) != 0) return fail(os_error(errno));
    // O_CREAT opens an existing pipe or device too, so the type is checked before anything is
    // written.
    if (!S_ISREG(st.st_mode)) return fail(kNotARegularFile);
    // Truncated only after the check, so a longer existing file leaves no old tail.
    if (::ftruncate(out.fd, 0) != 0) return fail(os_error(errno));
    QM_TRY_STATUS(read_entry(index, [&](std::string_view chunk) { return write_all(out.fd, chunk); }));
    // Taken out of the guard so the close is done once here and its error is reported.
    int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return fail(os_error(errno));
    return {};
}

}  // namespace quillomere
