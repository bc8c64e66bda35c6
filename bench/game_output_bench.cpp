// The game's output on its way to the windows, and the two reads of the log.
//
// 1. The fake game (the real JDK running FakeGame) writes 500,000 lines of
//    100 bytes, one write each. Measured: its output piped to the launcher's
//    two output pumps, which store every line in the log buffer, look for
//    played servers and send "game-log" batches to a sink that builds each
//    payload's text once (as the window host does). Reference in the same
//    run, rounds alternating: the same game with its output sent to the null
//    device. Also counted: "game-log" events per second.
// 2. `get_log` of a full buffer (3,000 lines of 100 bytes): the copy under
//    the lock and the JSON reply text. Reference: copying the same lines,
//    and the same reply written by the general JSON writer.
// 3. `classify_crash` over 3,000 lines of 2,000 characters that match no
//    rule (every rule is tried on every line). Reference: one search for one
//    pattern over the same lines.
//
// Usage: game_output_bench [rounds]   (bench/game_output.sh builds and runs it)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/process.hpp"
#include "launch/crash.hpp"
#include "launch/game.hpp"
#include "launch/output.hpp"
#include "testutil.hpp"

using namespace quillomere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 500'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds each payload's text once, as the window host does, and counts.
class CountingSink final : public EventSink {
public:
    std::atomic<long> events{0};
    std::atomic<long> bytes{0};
    void emit(std::string_view, const EventPayload& payload) override {
        bytes += static_cast<long>(payload.dump().size());
        ++events;
    }
};

ProcessSpec game_spec(StreamMode out) {
    ProcessSpec spec;
    spec.argv = {QM_REAL_JAVA, "-cp", QM_FAKE_GAME_JAR, "FakeGame", "--qm-lines=" + std::to_string(kLines)};
    spec.out = out;
    spec.err = out;
    return spec;
}

double run_reference() {
    const auto start = Clock::now();
    auto child = ChildProcess::start(game_spec(StreamMode::null));
    if (!child || !child->wait()) std::exit(1);
    return ms_since(start);
}

double run_pumped(const fs::path& root, long& events) {
    CountingSink sink;
    LogBook logs;
    GameHost host;
    host.root = root;
    host.events = &sink;
    host.logs = &logs;
    const auto start = Clock::now();
    auto child = ChildProcess::start(game_spec(StreamMode::pipe));
    if (!child) std::exit(1);
    auto pumps = start_output_pumps(host, "bench", 0, *child, logs.get("bench"));
    if (!child->wait() || !pumps->wait_finished(std::chrono::minutes(5))) std::exit(1);
    const double took = ms_since(start);
    if (logs.get("bench")->lines().size() != LogBuffer::kMaxLines) std::exit(1);
    events = sink.events;
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    test::TempDir tmp;

    std::vector<double> pumped, reference, rates;
    for (int i = 0; i < rounds; ++i) {
        long events = 0;
        const double p = run_pumped(tmp.path(), events);
        const double r = run_reference();
        pumped.push_back(p);
        reference.push_back(r);
        rates.push_back(events / (p / 1000.0));
    }
    std::printf("500,000 lines of 100 bytes: pumped %.0f ms, to the null device %.0f ms (%.2f times); "
                "\"game-log\" events per second %.1f (median of %d)\n",
                median(pumped), median(reference), median(pumped) / median(reference), median(rates), rounds);

    // get_log of a full buffer.
    LogBuffer buffer;
    for (int i = 0; i < 3000; ++i) buffer.append(std::string(99, 'l') + std::to_string(i % 10));
    const std::vector<std::string> plain = buffer.lines();
    std::vector<double> get_log, copy, general;
    std::size_t sink = 0;
    for (int i = 0; i < 200; ++i) {
        auto before = Clock::now();
        sink += nlohmann::json(buffer.lines()).dump().size();
        general.push_back(ms_since(before));
        auto start = Clock::now();
        sink += lines_json(buffer.lines()).size();
        get_log.push_back(ms_since(start));
        start = Clock::now();
        std::vector<std::string> copied(plain);
        sink += copied.size();
        copy.push_back(ms_since(start));
    }
    std::printf("get_log of 3,000 lines: %.3f ms (the lines copied alone: %.3f ms; written by the general JSON "
                "writer: %.3f ms)\n",
                median(get_log), median(copy), median(general));

    // classify_crash over 3,000 lines of 2,000 characters.
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        std::string l;
        while (l.size() < 2000) l += "[12:00:00] [Render thread/INFO]: Loaded texture atlas " + std::to_string(i) + " ";
        l.resize(2000);
        lines.push_back(std::move(l));
    }
    std::vector<double> classify, one_search;
    for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        sink += classify_crash(lines, 1).has_value();
        classify.push_back(ms_since(start));
        start = Clock::now();
        for (const std::string& l : lines) sink += l.find("java.lang.OutOfMemoryError") != std::string::npos;
        one_search.push_back(ms_since(start));
    }
    std::printf("classify_crash of 3,000 lines of 2,000 characters: %.2f ms (one pattern searched: %.2f ms)\n",
                median(classify), median(one_search));
    return sink == 42 ? 1 : 0;
}
