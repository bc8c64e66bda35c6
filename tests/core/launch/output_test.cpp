// The output pump over a pipe: line ends, bounds, replacements and batches.
#include "launch/output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillomere {
namespace {

using Lines = std::vector<std::string>;

struct Pumped {
    Lines lines;                 // one by one
    std::vector<Lines> batches;  // as sent
};

// Writes `bytes` into a pipe (then closes it) while the pump reads it.
Pumped pump(const std::string& bytes, std::string_view prefix = "",
            std::chrono::milliseconds tick = std::chrono::hours(1)) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&, fd = fds[1]] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Pumped out;
    pump_game_output(UniqueFd(fds[0]), prefix, tick,
                     {.line = [&](const std::string& l) { out.lines.push_back(l); },
                      .batch = [&](Lines&& b) { out.batches.push_back(std::move(b)); }});
    writer.join();
    return out;
}

TEST(OutputPump, LineEndsAndTheLastLine) {
    auto out = pump("one\r\ntwo\rstill two\n\nlast without end");
    const Lines want = {"one", "two\rstill two", "", "last without end"};
    EXPECT_EQ(out.lines, want);
    ASSERT_EQ(out.batches.size(), 1u);  // the tick never came again: one batch at the end
    EXPECT_EQ(out.batches[0], want);

    EXPECT_TRUE(pump("").batches.empty());  // nothing written: nothing sent
    EXPECT_EQ(pump("x\n", "[Fenster 2] ").lines, Lines{"[Fenster 2] x"});
}

TEST(OutputPump, InvalidBytesAreReplacedAndTheStreamGoesOn) {
    auto out = pump("bad \xff\xfe\xc3\nafter\n");
    EXPECT_EQ(out.lines, (Lines{"bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "after"}));
}

TEST(OutputPump, LongLinesAreCutOnCharacters) {
    std::string umlauts;
    for (int i = 0; i < 5000; ++i) umlauts += "\u00e4";
    auto out = pump(umlauts + "\n");
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], umlauts.substr(0, 4000));  // 2000 characters of two bytes

    auto prefixed = pump(umlauts + "\n", "[Fenster 3] ");
    EXPECT_EQ(prefixed.lines[0], "[Fenster 3] " + umlauts.substr(0, 2 * (2000 - 12)));

    // A MiB without a line break: read in bounded pieces, one line kept.
    auto huge = pump(std::string(1 << 20, 'e') + "\nnext\n");
    EXPECT_EQ(huge.lines, (Lines{std::string(2000, 'e'), "next"}));
}

TEST(OutputPump, HalfAMillionLinesAllArriveAndEveryBatchIsBounded) {
    const std::string line(99, 'l');
    std::string text;
    text.reserve(500'000 * 100);
    for (int i = 0; i < 500'000; ++i) text += line + "\n";
    LogBuffer buffer;
    std::size_t count = 0, batched = 0;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&, fd = fds[1]] {
        for (std::size_t at = 0; at < text.size();) {
            ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    pump_game_output(UniqueFd(fds[0]), "", std::chrono::milliseconds(5),
                     {.line = [&](const std::string& l) { ++count; buffer.append(l); },
                      .batch = [&](Lines&& b) {
                          EXPECT_FALSE(b.empty());
                          EXPECT_LE(b.size(), kMaxBatchLines);
                          batched += b.size();
                      }});
    writer.join();
    EXPECT_EQ(count, 500'000u);
    EXPECT_LE(batched, count);
    EXPECT_EQ(buffer.lines().size(), LogBuffer::kMaxLines);
}

// A writer that goes on for a while: one batch per tick at most, and only
// ticks that saw lines send one.
TEST(OutputPump, AtMostOneBatchPerTick) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([fd = fds[1]] {
        for (int i = 0; i < 200; ++i) {
            const std::string l = "line " + std::to_string(i) + "\n";
            EXPECT_EQ(::write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    const auto tick = std::chrono::milliseconds(10);
    std::size_t batches = 0, lines = 0;
    const auto begin = std::chrono::steady_clock::now();
    pump_game_output(UniqueFd(fds[0]), "", tick,
                     {.line = [](const std::string&) {},
                      .batch = [&](Lines&& b) {
                          ++batches;
                          lines += b.size();
                      }});
    const auto ran = std::chrono::steady_clock::now() - begin;
    writer.join();
    EXPECT_EQ(lines, 200u);
    // A tick at the start, one per elapsed tick, and the last batch at the end.
    EXPECT_LE(batches, static_cast<std::size_t>(ran / tick) + 2);
    EXPECT_GE(batches, 2u);
}

// The reply of get_log: the same text the general JSON writer gives.
TEST(LinesJson, WritesWhatTheJsonWriterWrites) {
    const Lines lines = {"", "plain", "quote \" and backslash \\", "tab\tcr\rlf\nbell\x07 del\x7f",
                         std::string("nul \0 inside", 13), "\u00e4\u2028\U0001F600 \u00b7"};
    EXPECT_EQ(lines_json(lines), nlohmann::json(lines).dump());
    EXPECT_EQ(lines_json({}), "[]");
    EXPECT_EQ(lines_json({"bad \xff"}), "[\"bad \xEF\xBF\xBD\"]");
}

TEST(LogBook, OneBufferPerIdKeepingTheLast3000Lines) {
    LogBook book;
    auto a = book.get("a");
    EXPECT_EQ(book.get("a"), a);
    EXPECT_NE(book.get("b"), a);
    EXPECT_EQ(book.size(), 2u);
    for (int i = 1; i <= 3500; ++i) a->append(std::to_string(i));
    const Lines lines = a->lines();
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.front(), "501");
    EXPECT_EQ(lines.back(), "3500");
    a->clear();
    EXPECT_TRUE(book.get("a")->lines().empty());
}

TEST(OutputPump, ABatchCarriesAtMostTheLast3000Lines) {
    std::string text;
    for (int i = 0; i < 3500; ++i) text += std::to_string(i) + "\n";
    auto out = pump(text);
    EXPECT_EQ(out.lines.size(), 3500u);
    ASSERT_EQ(out.batches.size(), 1u);
    ASSERT_EQ(out.batches[0].size(), 3000u);
    EXPECT_EQ(out.batches[0].front(), "500");
    EXPECT_EQ(out.batches[0].back(), "3499");
}

}  // namespace
}  // namespace quillomere
