/*
 * Implements the log buffers and the output pump. Each LogBuffer keeps a bounded deque behind its
 * own mutex. LogBook hands out shared pointers to buffers made on first request, so a holder keeps
 * using its buffer without the book's lock. pump_game_output polls one stream and splits its bytes
 * into lines capped at kMaxLineBytes. Each line goes through log_line_text to handlers.line at
 * once and is queued for handlers.batch, which is sent at each tick and once at the end.
 */
#include "launch/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "base/json.hpp"
#include "base/text.hpp"

namespace quillomere {

void LogBuffer::append(std::string line) {
    std::lock_guard guard(lock_);
    // Trimming before the push keeps the size at most kMaxLines: at 3000 lines the oldest goes and
    // the new one brings it back to 3000.
    if (lines_.size() >= kMaxLines) lines_.pop_front();
    lines_.push_back(std::move(line));
}

std::vector<std::string> LogBuffer::lines() const {
    std::lock_guard guard(lock_);
    // Copied under the lock, so the caller reads the lines without holding it.
    return {lines_.begin(), lines_.end()};
}

void LogBuffer::clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
}

std::shared_ptr<LogBuffer> LogBook::get(const std::string& id) {
    std::lock_guard guard(lock_);
    // For a new id this inserts an empty pointer, which the next line fills; later calls return
    // that same buffer.
    auto& slot = buffers_[id];
    if (!slot) slot = std::make_shared<LogBuffer>();
    return slot;
}

bool LogBook::contains(const std::string& id) const {
    std::lock_guard guard(lock_);
    return buffers_.contains(id);
}

std::size_t LogBook::size() const {
    std::lock_guard guard(lock_);
    return buffers_.size();
}

std::string lines_json(const std::vector<std::string>& lines) {
    // Two brackets plus each line's bytes, two quotes and a comma; escapes can make the result
    // longer, so this only sizes the first allocation.
    std::size_t size = 2;
    for (const std::string& line : lines) size += line.size() + 3;
    std::string out;
    out.reserve(size);
    out += '[';
    for (const std::string& line : lines) {
        // Every element adds at least its two quotes, so the size passes 1 only after the first
        // element.
        if (out.size() > 1) out += ',';
        if (is_valid_utf8(line)) append_json_string(out, line);
        else append_json_string(out, lossy_utf8(line));
    }
    out += ']';
    return out;
}

std::string log_line_text(std::string_view prefix, std::string_view raw) {
    std::string text(prefix);
    if (is_valid_utf8(raw)) text += raw;
    else text += lossy_utf8(raw);
    if (text.size() <= kMaxLogLineChars) return text;  // fewer bytes than the limit: fewer characters too
    // Cut to the byte length of the leading kMaxLogLineChars characters, so no character is split.
    text.resize(first_utf8_chars(text, kMaxLogLineChars).size());
    return text;
}

void pump_game_output(UniqueFd stream, std::string_view prefix, std::chrono::milliseconds tick,
                      const PumpHandlers& handlers) {
    using Clock = std::chrono::steady_clock;
    std::deque<std::string> pending;  // at most kMaxBatchLines: older lines of a batch are never sent
    std::string line;
    bool dropping = false;  // past kMaxLineBytes: the rest of this line is dropped

    auto finish_line = [&] {
        // A line cut short never loses a final "\r": its last kept byte is not the one before the
        // line break.
        if (!line.empty() && line.back() == '\r' && !dropping) line.pop_back();
        std::string text = log_line_text(prefix, line);
        handlers.line(text);
        if (pending.size() >= kMaxBatchLines) pending.pop_front();
        pending.push_back(std::move(text));
        line.clear();
        dropping = false;
    };
    auto send = [&] {
        if (pending.empty()) return;
        handlers.batch(std::vector<std::string>(std::make_move_iterator(pending.begin()),
                                                std::make_move_iterator(pending.end())));
        pending.clear();
    };

    char buffer[8192];
    Clock::time_point next_tick = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= next_tick) {
            send();
            next_tick = now + tick;  // a late tick is not made up
        }
        // Negative when the tick is already past, so the clamp makes poll return at once; 60000
        // bounds the wait.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now()).count();
        pollfd pfd{stream.get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(wait, 0, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(stream.get(), buffer, sizeof buffer);
        // Only end of stream (0) or a real read error ends the pump.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            const std::string_view part = chunk.substr(0, nl);
            if (!dropping) {
                // The line never grows past kMaxLineBytes, so this cannot underflow; with 65530
                // bytes held and a 10-byte part, 6 bytes are kept and the rest of the line is
                // dropped.
                const std::size_t room = kMaxLineBytes - line.size();
                if (part.size() > room) {
                    line.append(part.substr(0, room));
                    dropping = true;
                } else {
                    line.append(part);
                }
            }
            // With no line break, the partial line waits for the next read.
            if (nl == std::string_view::npos) break;
            finish_line();
            chunk.remove_prefix(nl + 1);
        }
    }
    // Delivers a last line that has no line break, then sends the final batch.
    if (!line.empty() || dropping) finish_line();
    send();
}

}  // namespace quillomere
