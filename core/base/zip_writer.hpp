// Writing ZIP archives front to back into a regular file (the instance export).
//
// Each entry's local header is written before its data with the CRC-32 and
// the sizes left open; they are filled in place once the data is written, so
// no data descriptors are needed and nothing is held in memory. Entries carry
// a fixed time stamp, the UTF-8 flag when the name is not plain ASCII, and the
// attributes of a regular file with mode 0666 (Unix).
//
// ZIP64: an entry announced with 4,294,967,295 bytes or more gets the ZIP64
// sizes in its local header, as does a deflated entry whose compressed data
// could reach that size. In the central directory a size or offset of
// 4,294,967,295 or more is written as 0xFFFFFFFF with its value in the ZIP64
// extra field, and the ZIP64 end record and its locator follow when the entry
// count, the directory's size or its offset do not fit the classic end record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "base/error.hpp"

namespace quillomere {

// Every entry carries this time (1980-01-01 00:00:00, the earliest a zip can
// hold), so two archives of the same files are identical.
inline constexpr std::uint16_t kZipEntryDosDate = (0 << 9) | (1 << 5) | 1;
inline constexpr std::uint16_t kZipEntryDosTime = 0;

// Compression methods as the format numbers them.
enum class ZipMethod : std::uint16_t { stored = 0, deflated = 8 };

class ZipWriter {
public:
    // Writes into `fd` from its current position on; offsets in the archive
    // count from the start of the file. The caller keeps the descriptor.
    explicit ZipWriter(int fd);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry of at most `size` bytes of data (deflated at zlib's
    // default level, or stored). `name` is "/"-separated UTF-8.
    Status begin(std::string_view name, ZipMethod method, std::uint64_t size);
    // Adds data to the entry; more than announced fails.
    Status write(std::string_view data);
    // Ends the entry: flushes the compressor and fills in the local header.
    Status end();
    // Writes the central directory and the end records. The writer takes no
    // further entries after it.
    Status finish();

    // begin, write and end in one go.
    Status add(std::string_view name, ZipMethod method, std::string_view data);

private:
    struct Record {
        std::string name;
        std::uint16_t flags = 0;
        ZipMethod method = ZipMethod::stored;
        bool local_zip64 = false;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };

    Status emit(std::string_view bytes);
    Status flush();
    Status deflate_step(int flush_mode);
    Status patch(std::uint64_t at, std::string_view bytes);
    Status broken() const;

    int fd_;
    std::uint64_t pos_ = 0;      // where the next emitted byte lands in the file
    std::string out_;            // emitted bytes not yet written
    std::vector<Record> records_;
    bool open_ = false;          // an entry is between begin and end
    int start_error_ = 0;        // the position of the descriptor could not be read
    bool failed_ = false;        // a step failed; the archive is unusable
    bool finished_ = false;
    std::uint64_t limit_ = 0;    // the announced size of the open entry
    z_stream z_{};
    bool z_ready_ = false;
    std::string zbuf_;
};

}  // namespace quillomere
