/*
 * Streams a ZIP archive into an open, seekable file descriptor, starting at the descriptor's
 * current offset. Each entry takes begin(), any number of write() calls and end(), one entry at a
 * time, and finish() is called once at the end. begin() buffers a local header with zeroed CRC and
 * sizes. write() passes data through as stored or raw deflate, using one zlib stream reset for
 * each entry. end() flushes the buffer and uses pwrite to patch the real CRC and sizes at the
 * recorded header offset. finish() builds the central directory and end records from the kept
 * records. Any failure sets failed_, after which every step returns broken().
 */
#include "base/zip_writer.hpp"

#include "base/fsutil.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace quillomere {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Sizes and offsets from this value on live in the ZIP64 extra field; the
// classic field then holds exactly this value as the marker.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// The classic end record stores entry counts in 16 bits. A count of this value or more needs the
// ZIP64 end record.
constexpr std::uint64_t kMax16 = 0xFFFF;

// This flag marks the name as UTF-8 and is set only for names with a non-ASCII byte.
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;  // Unix, format version 6.3
// The Unix mode goes in the upper 16 bits of the external attributes: a regular file with
// permissions 0666.
constexpr std::uint32_t kRegularFile0666 = 0100666u << 16;
// This is the size at which out_ is written out. It is also the size of zbuf_, the buffer for each
// deflate output chunk.
constexpr std::size_t kOutBuffer = 64 * 1024;
// The fixed part of a local header comes before the name and extra field, so the ZIP64 sizes sit
// 30 + name length + 4 bytes into the header.
constexpr std::size_t kLocalFixed = 30;

// Fields are little-endian, lowest byte first. Bits above the field width are dropped.
void put16(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put32(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& s, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool is_ascii(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ZIP64 needs version 4.5, deflate needs 2.0 and stored needs 1.0.
std::uint16_t version_needed(ZipMethod method, bool zip64) {
    if (zip64) return 45;
    return method == ZipMethod::deflated ? 20 : 10;
}

}  // namespace

// The starting offset makes pos_, and so every record offset, an absolute file position that
// patch() can pwrite to. If lseek fails, its errno is kept for broken().
ZipWriter::ZipWriter(int fd) : fd_(fd) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) {
        start_error_ = errno;
        failed_ = true;
    } else {
        pos_ = static_cast<std::uint64_t>(at);
    }
    out_.reserve(kOutBuffer);
}

ZipWriter::~ZipWriter() {
    if (z_ready_) deflateEnd(&z_);
}

Status ZipWriter::broken() const {
    if (start_error_) return fail(os_error(start_error_));
    return fail("the archive could not be written");
}

// The buffer is cleared even when the write fails; the failure marks the writer as failed.
Status ZipWriter::flush() {
    if (out_.empty()) return {};
    Status written = write_all(fd_, std::string_view(out_.data(), out_.size()));
    out_.clear();
    if (!written) failed_ = true;
    return written;
}

// pos_ counts buffered bytes too, so it is always the file offset where the next emitted byte will
// land.
Status ZipWriter::emit(std::string_view bytes) {
    out_.append(bytes);
    pos_ += bytes.size();
    if (out_.size() >= kOutBuffer) return flush();
    return {};
}

// This writes straight to the file and bypasses out_. The target bytes must already be flushed, or
// a later flush would overwrite the patch. Calls interrupted by a signal are retried, and short
// writes continue from where they stopped.
Status ZipWriter::patch(std::uint64_t at, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t len = bytes.size();
    while (len > 0) {
        const ssize_t n = ::pwrite(fd_, data, len, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed_ = true;
            return fail(os_error(errno));
        }
        data += n;
        at += static_cast<std::uint64_t>(n);
        len -= static_cast<std::size_t>(n);
    }
    return {};
}

Status ZipWriter::begin(std::string_view name, ZipMethod method, std::uint64_t size) {
    if (failed_ || finished_ || open_) return broken();
    // The name length must fit the 16-bit name length field.
    if (name.size() > kMax16) return fail("file name too long for a zip archive: " + std::string(name));

    Record r;
    r.name = std::string(name);
    r.flags = is_ascii(name) ? 0 : kUtf8Flag;
    r.method = method;
    r.offset = pos_;
    if (method == ZipMethod::deflated) {
        if (!z_ready_) {
            // Negative window bits give raw deflate with no zlib header or trailer, as ZIP entries
            // need. Later entries reuse the stream through deflateReset.
            if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return fail("could not start the compressor");
            z_ready_ = true;
            zbuf_.resize(kOutBuffer);
        } else if (deflateReset(&z_) != Z_OK) {
            return fail("could not start the compressor");
        }
        // Incompressible data grows a little when deflated: reserve the ZIP64
        // sizes when even the worst case might not fit the classic fields.
        r.local_zip64 = size >= kMax32 || deflateBound(&z_, size) >= kMax32;
    } else {
        r.local_zip64 = size >= kMax32;
    }

    std::string h;
    put32(h, kLocalSig);
    put16(h, version_needed(method, r.local_zip64));
    put16(h, r.flags);
    put16(h, static_cast<std::uint16_t>(method));
    put16(h, kZipEntryDosTime);
    put16(h, kZipEntryDosDate);
    put32(h, 0);  // CRC-32, filled in by end()
    // With ZIP64, the all-ones markers send readers to the extra field. Otherwise the zeros are
    // replaced by end().
    put32(h, r.local_zip64 ? kMax32 : 0);
    put32(h, r.local_zip64 ? kMax32 : 0);
    put16(h, name.size());
    // The extra field is 20 bytes: a 2-byte id, a 2-byte length and two 8-byte sizes.
    put16(h, r.local_zip64 ? 20 : 0);
    h.append(name);
    if (r.local_zip64) {
        put16(h, kZip64ExtraId);
        put16(h, 16);
        put64(h, 0);  // size, filled in by end()
        put64(h, 0);  // compressed size, filled in by end()
    }
    records_.push_back(std::move(r));
    open_ = true;
    // The announced size is a ceiling. write() refuses to go past it, while end() records whatever
    // was actually written.
    limit_ = size;
    return emit(h);
}

Status ZipWriter::deflate_step(int flush_mode) {
    // Each pass gives zlib the whole of zbuf_ and emits what it produced. The loop continues until
    // the exit test below holds.
    Record& r = records_.back();
    for (;;) {
        z_.next_out = reinterpret_cast<Bytef*>(zbuf_.data());
        z_.avail_out = static_cast<uInt>(zbuf_.size());
        const int rc = ::deflate(&z_, flush_mode);
        if (rc == Z_STREAM_ERROR) {
            failed_ = true;
            return fail("compression failed");
        }
        const std::size_t made = zbuf_.size() - z_.avail_out;
        r.compressed += made;
        if (made > 0) QM_TRY_STATUS(emit(std::string_view(zbuf_.data(), made)));
        // Input used up and room left over: all output is out (or, when
        // finishing, the stream has ended).
        if (flush_mode == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0) return {};
    }
}

Status ZipWriter::write(std::string_view data) {
    if (failed_ || !open_) return broken();
    Record& r = records_.back();
    // r.size never exceeds limit_, so the subtraction cannot wrap.
    if (data.size() > limit_ - r.size) return fail("more data than announced for " + r.name);
    while (!data.empty()) {
        // zlib counts in 32-bit lengths.
        const std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
        // The CRC and size are computed over the uncompressed bytes, before deflate.
        r.crc = static_cast<std::uint32_t>(crc32_z(r.crc, reinterpret_cast<const Bytef*>(data.data()), n));
        r.size += n;
        if (r.method == ZipMethod::deflated) {
            // zlib's input pointer is not const, but deflate only reads through it.
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            z_.avail_in = static_cast<uInt>(n);
            QM_TRY_STATUS(deflate_step(Z_NO_FLUSH));
        } else {
            r.compressed += n;
            QM_TRY_STATUS(emit(data.substr(0, n)));
        }
        data.remove_prefix(n);
    }
    return {};
}

Status ZipWriter::end() {
    if (failed_ || !open_) return broken();
    Record& r = records_.back();
    if (r.method == ZipMethod::deflated) {
        z_.next_in = nullptr;
        z_.avail_in = 0;
        // Finishing with no new input drains what zlib still holds and ends the deflate stream.
        QM_TRY_STATUS(deflate_step(Z_FINISH));
    }
    // The entry is closed before the size check, so a refused entry also blocks further writes.
    open_ = false;
    if (!r.local_zip64 && (r.size >= kMax32 || r.compressed >= kMax32)) {
        // Cannot happen with the bound taken in begin(); refuse rather than
        // write sizes that do not fit.
        failed_ = true;
        return fail("entry too large for its header: " + r.name);
    }
    // The header has to be on disk before patching, because patch() writes to the file directly.
    QM_TRY_STATUS(flush());
    std::string crc;
    put32(crc, r.crc);
    // The CRC sits 14 bytes into the local header.
    QM_TRY_STATUS(patch(r.offset + 14, crc));
    std::string sizes;
    if (r.local_zip64) {
        put64(sizes, r.size);
        put64(sizes, r.compressed);
        // In the ZIP64 extra field the uncompressed size comes first, then the compressed size.
        return patch(r.offset + kLocalFixed + r.name.size() + 4, sizes);
    }
    put32(sizes, r.compressed);
    put32(sizes, r.size);
    // In the classic header the compressed size, at offset 18, comes before the uncompressed size.
    return patch(r.offset + 18, sizes);
}

Status ZipWriter::add(std::string_view name, ZipMethod method, std::string_view data) {
    QM_TRY_STATUS(begin(name, method, data.size()));
    QM_TRY_STATUS(write(data));
    return end();
}

Status ZipWriter::finish() {
    if (failed_ || open_ || finished_) return broken();
    finished_ = true;
    const std::uint64_t cd_offset = pos_;
    for (const Record& r : records_) {
        std::string extra;
        // Only the values that reach 0xFFFFFFFF go into the extra field, in the order size,
        // compressed size, offset. The classic fields then hold the marker through std::min. For
        // example, an offset of 5 GiB adds 8 bytes and writes 0xFFFFFFFF as the offset.
        if (r.size >= kMax32) put64(extra, r.size);
        if (r.compressed >= kMax32) put64(extra, r.compressed);
        if (r.offset >= kMax32) put64(extra, r.offset);
        std::string h;
        put32(h, kCentralSig);
        put16(h, kMadeBy);
        put16(h, version_needed(r.method, r.local_zip64 || !extra.empty()));
        put16(h, r.flags);
        put16(h, static_cast<std::uint16_t>(r.method));
        put16(h, kZipEntryDosTime);
        put16(h, kZipEntryDosDate);
        put32(h, r.crc);
        put32(h, std::min(r.compressed, kMax32));
        put32(h, std::min(r.size, kMax32));
        put16(h, r.name.size());
        // The extra field length adds 4 bytes for the id and length.
        put16(h, extra.empty() ? 0 : extra.size() + 4);
        put16(h, 0);  // comment
        put16(h, 0);  // disk number
        put16(h, 0);  // internal attributes
        put32(h, kRegularFile0666);
        put32(h, std::min(r.offset, kMax32));
        h.append(r.name);
        if (!extra.empty()) {
            put16(h, kZip64ExtraId);
            put16(h, extra.size());
            h.append(extra);
        }
        QM_TRY_STATUS(emit(h));
    }
    const std::uint64_t cd_size = pos_ - cd_offset;
    const std::uint64_t count = records_.size();

    std::string e;
    // When the count, directory size or directory offset overflows, a ZIP64 end record and its
    // locator go before the classic end record. The locator points back to zip64_end.
    if (count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32) {
        const std::uint64_t zip64_end = pos_;
        put32(e, kZip64EndSig);
        // The 44 bytes are the two versions (2 + 2), the two disk numbers (4 + 4) and four 8-byte
        // values.
        put64(e, 44);  // the size of the rest of this record
        put16(e, 45);  // made by
        put16(e, 45);  // needed
        put32(e, 0);   // this disk
        put32(e, 0);   // the disk with the directory
        put64(e, count);
        put64(e, count);
        put64(e, cd_size);
        put64(e, cd_offset);
        put32(e, kZip64LocatorSig);
        put32(e, 0);   // the disk with the ZIP64 end record
        put64(e, zip64_end);
        put32(e, 1);   // disks in all
    }
    put32(e, kEndSig);
    put16(e, 0);
    put16(e, 0);
    // Overflowing values become the marker values, which send readers to the ZIP64 record written
    // above.
    put16(e, std::min(count, kMax16));
    put16(e, std::min(count, kMax16));
    put32(e, std::min(cd_size, kMax32));
    put32(e, std::min(cd_offset, kMax32));
    put16(e, 0);  // comment
    QM_TRY_STATUS(emit(e));
    return flush();
}

}  // namespace quillomere
