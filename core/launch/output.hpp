// A game's output: the per-instance log buffers that every copy of an
// instance writes into, and the pump that reads one output stream, splits it
// into bounded lines and hands them on one by one and in batches at most once
// per tick.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace quillomere {

// Longest line kept in characters, prefix included.
inline constexpr std::size_t kMaxLogLineChars = 2000;
// Most bytes of one line read into memory; the rest up to the next line
// break is dropped, so output without line breaks cannot exhaust memory.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
// Most lines of one batch: the page keeps no more.
inline constexpr std::size_t kMaxBatchLines = 3000;

// The last output lines of one instance's game (all its copies), oldest
// first. Its lock is held only to append one line, copy the lines or empty
// them.
class LogBuffer {
public:
    static constexpr std::size_t kMaxLines = 3000;
    // Appends, dropping the oldest line beyond the limit.
    void append(std::string line);
    std::vector<std::string> lines() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::deque<std::string> lines_;
};

// The log buffers by instance id. A buffer is made empty at an id's first
// use and kept for the life of the process; the ids are not checked here.
class LogBook {
public:
    std::shared_ptr<LogBuffer> get(const std::string& id);
    bool contains(const std::string& id) const;
    std::size_t size() const;

private:
    mutable std::mutex lock_;  // one look-up or insert
    std::map<std::string, std::shared_ptr<LogBuffer>, std::less<>> buffers_;
};

// The lines as a compact JSON array of strings (the reply of `get_log`):
// quotes, backslashes and control characters escaped as the JSON writer
// does, invalid UTF-8 replaced by U+FFFD.
std::string lines_json(const std::vector<std::string>& lines);

// The stored form of one output line: invalid UTF-8 replaced by U+FFFD, the
// prefix in front, cut to kMaxLogLineChars characters.
std::string log_line_text(std::string_view prefix, std::string_view raw);

struct PumpHandlers {
    // Each line as it arrives (stored form).
    std::function<void(const std::string& line)> line;
    // The lines that arrived since the last batch, at most the last
    // kMaxBatchLines of them; never empty.
    std::function<void(std::vector<std::string>&& lines)> batch;
};

// Reads `stream` through an 8192-byte buffer until it ends or fails. A line
// ends at "\n" (a "\r" right before it is removed); a last line without one
// is still delivered. A batch goes out at each tick that has lines (the
// first tick at once, a late tick not made up), and once more at the end.
// Blocks the calling thread until the stream ends.
void pump_game_output(UniqueFd stream, std::string_view prefix, std::chrono::milliseconds tick,
                      const PumpHandlers& handlers);

}  // namespace quillomere
