/*
 * Tests the download engine against a mock HTTPS server, first for single files and then for
 * batches. Single-file tests cover the scheme check, keeping a present file, retries with doubling
 * pauses, size and digest checks, local file-system faults and stopping. Batch tests cover
 * progress events, the limit on parallel transfers, the first failure ending the batch, cleanup of
 * old temporary files, and jobs that share a temporary name. Each test builds its own MockHttps
 * and TempDir and serves a reply for each URL. It then checks the returned error text, the mock's
 * request counts and what lies at the destination and under its ".part" name. Gates hold server
 * replies so that in-flight states can be seen, and a hand-moved clock and a pause log make
 * throttling and retry timing testable without real waiting.
 */
#include "net/download.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "base/fsutil.hpp"
#include "mock_https.hpp"
#include "net/download_runner.hpp"
#include "no_hang.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::MockHttps;
using test::read_text;
using test::Reply;
using test::TempDir;
using test::without_hanging;
using test::write_text;

// Every served URL lies under this https origin; the mock records only the path, which a test gets
// back by cutting this prefix off a URL.
const std::string kLib = "https://libraries.minecraft.net";
// SHA-1 of "hello world".
const std::string kHelloSha = "2aae6c35c94fcfb415dbe95f408b9ce91ee846ed";

// Keeps every emitted event so tests can compare progress values and payloads, locked because
// batches may emit from several worker threads.
class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, const EventPayload& payload) override {
        std::lock_guard guard(lock_);
        // Dumping the payload and parsing it again stores an independent JSON value that compares
        // directly with nlohmann::json literals in the tests.
        events.emplace_back(std::string(event), nlohmann::json::parse(payload.dump()));
    }
    // done values of the "progress" events of `stage`, in order.
    std::vector<std::uint64_t> done_values(const std::string& stage) {
        // Takes the same lock as emit, so a read made while a batch is still running sees a whole
        // list.
        std::lock_guard guard(lock_);
        std::vector<std::uint64_t> out;
        for (auto& [name, p] : events)
            if (name == "progress" && p["stage"] == stage) out.push_back(p["done"].get<std::uint64_t>());
        return out;
    }
    // Both members are public: tests read `events` directly, and do so only after the batch has
    // returned.
    std::mutex lock_;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

// A clock that tests move by hand.
struct ManualClock {
    // Shared so that every clock made by fn() and the test's own copy advance one counter; atomic
    // because the throttle may be read from several threads.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    // With step 0 time stands still, which makes the throttle let through only the first and the
    // last update.
    std::int64_t step = 0;  // added after every reading
    // The returned clock captures the pointer and the step by value, so changing `step` after
    // calling fn() does not affect that clock.
    ProgressThrottle::Clock fn() const {
        return [ms = ms, step = step] {
            // fetch_add returns the old value, so with step 150 the readings are 0 ms, 150 ms, 300
            // ms and so on, and the first reading is always 0.
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->fetch_add(step)));
        };
    }
};

// Retry pauses as the engine asks for them.
struct PauseLog {
    // Both are held through shared pointers so the on_pause callback, copied into the client's
    // timing, still writes into this log after timing() has returned.
    std::shared_ptr<std::vector<std::chrono::milliseconds>> pauses = std::make_shared<std::vector<std::chrono::milliseconds>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    RetryTiming timing() const {
        RetryTiming t;
        // A 1 ms start keeps five retries fast; the engine doubles it, giving 1, 2, 4, 8 and 16
        // ms, as the retry test checks.
        t.first_pause = 1ms;
        t.on_pause = [p = pauses, l = lock](std::chrono::milliseconds d) {
            // Locked because pauses may be reported from batch worker threads while a test reads
            // the log.
            std::lock_guard guard(*l);
            p->push_back(d);
        };
        return t;
    }
};

// Only the last extension is replaced: "x.tar.gz" becomes "x.tar.part". A name without an
// extension, including a leading-dot name such as ".hidden", gets ".part" appended.
TEST(FileChecks, TemporaryNameReplacesTheLastExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/x.jar", "a/x.part"}, {"a/0a1b2c", "a/0a1b2c.part"}, {"a/x.tar.gz", "a/x.tar.part"},
        {"a/.hidden", "a/.hidden.part"}, {"x.json", "x.part"},
    };
    for (auto [dest, part] : cases) EXPECT_EQ(with_extension(dest, "part"), fs::path(part)) << dest;
}

TEST(DownloadFile, RefusesAnythingButLowerCaseHttpsBeforeLooking) {
    MockHttps mock;
    TempDir dir;
    // A present file of the right size would otherwise be kept without fetching; having one here
    // shows the URL is refused before the destination is even looked at.
    write_text(dir / "x.jar", "hello world");
    for (std::string url : {"http://libraries.minecraft.net/x.jar", "HTTPS://libraries.minecraft.net/x.jar",
                            "Https://libraries.minecraft.net/x.jar", " https://libraries.minecraft.net/x.jar"}) {
        auto r = download_file(mock.client(), {.url = url, .dest = dir / "x.jar", .size = 11});
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error().text(), "refusing non-https url: " + url);
    }
    // No case reached the server.
    EXPECT_TRUE(mock.requests().empty());
}

TEST(DownloadFile, FetchesVerifiesAndMovesIntoPlace) {
    MockHttps mock;
    TempDir dir;
    mock.serve(kLib + "/a/b.jar", {.body = "hello world"});
    // The parent folders "deep/er" do not exist yet; the download creates them before writing.
    auto dest = dir / "deep/er/b.jar";
    auto r = download_file(mock.client(), {.url = kLib + "/a/b.jar", .dest = dest, .size = 11, .sha1 = kHelloSha});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read_text(dest), "hello world");
    // No temporary file for "b.part" remains once the file is in place.
    EXPECT_TRUE(temp_files_of(dir / "deep/er/b.part").empty());
    // Current now: not fetched again.
    ASSERT_TRUE(download_file(mock.client(), {.url = kLib + "/a/b.jar", .dest = dest, .sha1 = kHelloSha}));
    // The second call gives no size, only a digest, and the mock still counts one request, so the
    // file already in place was kept.
    EXPECT_EQ(mock.count(kLib + "/a/b.jar"), 1u);
}

// The check of a present file goes by size alone: eleven bytes of other content are kept despite
// the differing SHA-1, and nothing is requested.
TEST(DownloadFile, KeepsAPresentFileOfTheRightSizeWithoutFetching) {
    MockHttps mock;
    TempDir dir;
    // "other words" has eleven characters, the same as "hello world".
    write_text(dir / "x.jar", "other words");  // same length, other content
    ASSERT_TRUE(download_file(mock.client(), {.url = kLib + "/x.jar", .dest = dir / "x.jar", .size = 11, .sha1 = kHelloSha}));
    EXPECT_EQ(read_text(dir / "x.jar"), "other words");
    EXPECT_TRUE(mock.requests().empty());
}

TEST(DownloadFile, EmptyBodyGivesAnEmptyFile) {
    MockHttps mock;
    TempDir dir;
    // A default Reply serves an empty body with a success status.
    mock.serve(kLib + "/empty", {});
    ASSERT_TRUE(download_file(mock.client(), {.url = kLib + "/empty", .dest = dir / "e.txt", .size = 0}));
    EXPECT_EQ(read_text(dir / "e.txt"), "");
}

// A 404 is retried like any transfer failure: five requests and five pauses, the last taken after
// the fifth attempt, then the last error wrapped as "download <url>: <error>".
TEST(DownloadFile, RetriesFiveTimesWithDoublingPausesThenWrapsTheError) {
    MockHttps mock;
    TempDir dir;
    mock.serve(kLib + "/gone.jar", {.status = 404, .body = "nope"});
    PauseLog log;
    const std::string url = kLib + "/gone.jar";
    auto r = download_file(mock.client(log.timing()), {.url = url, .dest = dir / "gone.jar"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download " + url + ": HTTP status client error (404 Not Found) for url (" + url + ")");
    EXPECT_EQ(mock.count(url), 5u);
    // Scaled 1 ms; in production 0.5, 1, 2, 4 and 8 s (the last before giving up).
    EXPECT_EQ(*log.pauses, (std::vector<std::chrono::milliseconds>{1ms, 2ms, 4ms, 8ms, 16ms}));
    EXPECT_TRUE(temp_files_of(dir / "gone.part").empty());
    // A failed download leaves neither a temporary file nor a file under the final name.
    EXPECT_FALSE(fs::exists(dir / "gone.jar"));

    // The default timing and the production client both start pausing at 500 ms, which the scaled
    // timing above mirrors.
    EXPECT_EQ(RetryTiming{}.first_pause, 500ms);
    auto production = build_http_client();
    ASSERT_TRUE(production);
    EXPECT_EQ(production->retry_timing().first_pause, 500ms);
}

// Two 503 replies and then the body: the third request succeeds after one pause per failure, and
// the file is checked and placed.
TEST(DownloadFile, RecoversFromPassingFailures) {
    MockHttps mock;
    TempDir dir;
    const std::string url = kLib + "/flaky.jar";
    mock.serve(url, {.body = "hello world"});
    mock.fail_next(url, 2, {.status = 503});
    PauseLog log;
    ASSERT_TRUE(download_file(mock.client(log.timing()), {.url = url, .dest = dir / "flaky.jar", .sha1 = kHelloSha}));
    EXPECT_EQ(mock.count(url), 3u);
    EXPECT_EQ(log.pauses->size(), 2u);
    EXPECT_EQ(read_text(dir / "flaky.jar"), "hello world");
}

// A wrong size or digest never replaces the old file and leaves no ".part".
TEST(DownloadFile, MismatchesLeaveTheOldFileAndNoTemporaryFile) {
    // A size or sha1 left empty skips that check for the case.
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha1;
        const char* error;
    };
    // Whether the body is too short or too long, the size check reports it; with the size right,
    // the digest is still checked.
    const Case cases[] = {
        {"short body", "hello", 11, std::nullopt, "size mismatch"},
        {"wrong digest", "hello there", std::nullopt, kHelloSha, "sha1 mismatch"},
        {"right size, wrong digest", "hello there", 11, kHelloSha, "sha1 mismatch"},
        {"longer body", "hello world and more", 11, std::nullopt, "size mismatch"},
    };
    for (const auto& c : cases) {
        MockHttps mock;
        TempDir dir;
        const std::string url = kLib + "/f.jar";
        mock.serve(url, {.body = c.body});
        write_text(dir / "f.jar", "old");
        PauseLog log;
        auto r = download_file(mock.client(log.timing()), {.url = url, .dest = dir / "f.jar", .size = c.size, .sha1 = c.sha1});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), "download " + url + ": " + c.error) << c.name;
        // A mismatch is retried like a network failure, so each case makes five requests before
        // giving up.
        EXPECT_EQ(mock.count(url), 5u) << c.name;
        EXPECT_EQ(read_text(dir / "f.jar"), "old") << c.name;
        EXPECT_TRUE(temp_files_of(dir / "f.part").empty()) << c.name;
    }
}

// Fetched once: one request whatever lies at the destination, no pause, the
// transfer's own error; whether plain http may go out is the client's call.
TEST(DownloadFile, OnceFetchesAnewWithTheTransfersOwnError) {
    MockHttps mock;
    TempDir dir;
    const std::string url = kLib + "/gone.jar";
    mock.serve(url, {.status = 404});
    PauseLog log;
    // download_file_once makes one attempt, takes no pause and returns the transfer's error
    // without the "download <url>" context.
    auto gone = download_file_once(mock.client(log.timing()), {.url = url, .dest = dir / "gone.jar"});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "HTTP status client error (404 Not Found) for url (" + url + ")");
    EXPECT_EQ(mock.count(url), 1u);
    EXPECT_TRUE(log.pauses->empty());

    // A second mock serving plain http stands in for a local server.
    MockHttps local(MockHttps::Scheme::http);
    const std::string plain = local.origin() + "/x.bin";
    local.serve(plain, {.body = "hello world"});
    // The same size and no digest would make download_file keep this file; download_file_once
    // replaces it, as the final content shows.
    write_text(dir / "x.bin", "hello there");  // same size, and no digest to tell
    // The ordinary client refuses the plain-http URL itself, with kSchemeNotAllowed as the root
    // error, so no request reaches the local server.
    EXPECT_EQ(download_file_once(mock.client(), {.url = plain, .dest = dir / "x.bin", .size = 11}).error().root(),
              kSchemeNotAllowed);
    EXPECT_TRUE(local.requests().empty());
    // A client built from a URL on the local origin lets the plain-http fetch go out, so whether
    // http is allowed rests with the client and not with download_file_once.
    auto loopback = build_loopback_http_client(local.origin() + "/latest.json");
    ASSERT_TRUE(loopback);
    auto fetched = download_file_once(*loopback, {.url = plain, .dest = dir / "x.bin", .size = 11});
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(read_text(dir / "x.bin"), "hello world");
}

TEST(DownloadFile, StopsReadingAsSoonAsTheBodyPassesTheExpectedSize) {
    MockHttps mock;
    TempDir dir;
    const std::string url = kLib + "/huge.bin";
    // The body is 16 MiB against an expected size of 1000 bytes.
    const std::size_t body_size = 16u << 20;
    auto rest = std::make_shared<Gate>();
    // The first MiB, then the server waits: the download can only end while
    // the gate is shut if it stopped on its own.
    mock.serve(url, {.body = std::string(body_size, 'z'), .pause_after = 1u << 20, .body_gate = rest});
    PauseLog log;
    auto r = download_file(mock.client(log.timing()), {.url = url, .dest = dir / "huge.bin", .size = 1000});
    // With the gate still shut, the remaining body was never sent, so the download must have
    // stopped reading on its own.
    EXPECT_FALSE(rest->is_open());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().root(), "size mismatch");
    EXPECT_TRUE(temp_files_of(dir / "huge.part").empty());
    EXPECT_FALSE(fs::exists(dir / "huge.bin"));
    // Each attempt gets at most the first MiB before the gate, so five attempts send at most 5
    // MiB.
    EXPECT_LE(mock.bytes_sent(url), 5u << 20);
    // Opening the gate lets the held reply finish before the mock is torn down.
    rest->open();
}

TEST(DownloadFile, BrokenBodyLeavesItsTemporaryFile) {
    MockHttps mock;
    TempDir dir;
    const std::string url = kLib + "/broken.tar.gz";
    // The connection is cut after 100000 of the 300000 bytes.
    mock.serve(url, {.body = std::string(300000, 'q'), .cut_after = 100000});
    auto r = download_file(mock.client(), {.url = url, .dest = dir / "broken.tar.gz"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("download " + url + ": ")) << r.error().text();
    // Only ".gz" is replaced, so the temporary name is "broken.tar.part"; one partial file is
    // left, the last attempt's.
    EXPECT_EQ(temp_files_of(dir / "broken.tar.part").size(), 1u);  // the last attempt's only
    EXPECT_FALSE(fs::exists(dir / "broken.tar.gz"));
}

// "file" is a regular file, so "file/sub" cannot be created; this fails before any request is
// made.
TEST(DownloadFile, ParentThatCannotBeCreatedFailsAtOnce) {
    MockHttps mock;
    TempDir dir;
    write_text(dir / "file", "x");
    auto r = download_file(mock.client(), {.url = kLib + "/x.jar", .dest = dir / "file/sub/x.jar"});
    ASSERT_FALSE(r);
    // A chain of one element is the system's error alone, without the "download <url>" context
    // that transfer errors get.
    EXPECT_EQ(r.error().chain.size(), 1u) << r.error().text();  // the system's error, no context
    EXPECT_TRUE(mock.requests().empty());
}

// A fault of the local file system is no network fault: it ends the
// download after its one request, with the system's error under the usual
// "download <url>" context and without a retry pause.
TEST(DownloadFile, LocalFaultsAtTheDestinationFailAtOnce) {
    struct Case {
        const char* name;
        // When true, a folder is made under the final name so that moving the finished file into
        // place fails.
        bool folder_at_dest;          // a folder stands at the final name: placing the file fails
        rlim_t file_size_limit = 0;   // else writing the file fails past this many bytes
        const char* error;
    };
    // The texts are the system's error messages with their error numbers, as the download reports
    // them.
    const Case cases[] = {
        {"folder at the destination", true, 0, "Is a directory (os error 21)"},
        {"file size limit", false, 4, "File too large (os error 27)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttps mock;
        TempDir dir;
        const std::string url = kLib + "/mod.jar";
        mock.serve(url, {.body = "hello world"});
        // Writing inside "mod.jar" makes it a folder; its content must survive the failed placing.
        if (c.folder_at_dest) write_text(dir / "mod.jar/inside.txt", "kept");
        PauseLog log;
        const DownloadJob job{.url = url, .dest = dir / "mod.jar", .size = 11, .sha1 = kHelloSha};
        Status r;
        // A limit of 4 bytes is below the 11-byte body, so writing the temporary file fails
        // partway.
        if (c.file_size_limit) {
            // Past the limit a write fails with EFBIG (and SIGXFSZ, ignored here).
            rlimit before{};
            // The limit applies to the whole process, so the old one is saved first and restored
            // right after the call.
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
            // By default SIGXFSZ ends the process; ignoring it makes the write fail with EFBIG
            // instead.
            auto old_handler = signal(SIGXFSZ, SIG_IGN);
            rlimit limited = before;
            limited.rlim_cur = c.file_size_limit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
            r = download_file(mock.client(log.timing()), job);
            // Restored before any assertion, so an early return from a failed ASSERT cannot leave
            // the limit or the handler in place.
            setrlimit(RLIMIT_FSIZE, &before);
            signal(SIGXFSZ, old_handler);
        } else {
            r = download_file(mock.client(log.timing()), job);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "download " + url + ": " + c.error);
        // Local faults are not retried: one request and no pause.
        EXPECT_EQ(mock.count(url), 1u);
        EXPECT_TRUE(log.pauses->empty());
        EXPECT_TRUE(temp_files_of(dir / "mod.part").empty());
        if (c.folder_at_dest) EXPECT_EQ(read_text(dir / "mod.jar/inside.txt"), "kept");
        else EXPECT_FALSE(fs::exists(dir / "mod.jar"));
    }
}

TEST(DownloadFile, StopEndsAHeldDownload) {
    MockHttps mock;
    TempDir dir;
    auto gate = std::make_shared<Gate>();
    // The gate holds the reply, so the download waits on the server until it is stopped.
    mock.serve(kLib + "/slow.jar", {.body = "hello world", .gate = gate});
    std::stop_source stop;
    Status result;
    std::thread t([&] { result = download_file(mock.client(), {.url = kLib + "/slow.jar", .dest = dir / "slow.jar"}, stop.get_token()); });
    // The stop is requested only once the request has reached the server, so it ends a transfer
    // already under way.
    ASSERT_TRUE(mock.wait_for_requests(kLib + "/slow.jar", 1));
    stop.request_stop();
    t.join();
    // The gate was never opened, so the download returned on the stop and did not wait for the
    // reply.
    EXPECT_FALSE(gate->is_open());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "cancelled");
}

// ---- Batches ----------------------------------------------------------------

std::vector<DownloadJob> numbered_jobs(MockHttps& mock, const TempDir& dir, int n, Reply reply = {.body = "hello world"}) {
    // Builds n jobs named f0.jar, f1.jar and so on, each served with the same reply and expecting
    // 11 bytes with the SHA-1 of "hello world", which the default reply satisfies.
    std::vector<DownloadJob> jobs;
    for (int i = 0; i < n; ++i) {
        std::string url = kLib + "/f" + std::to_string(i) + ".jar";
        mock.serve(url, reply);
        jobs.push_back({.url = url, .dest = dir / ("f" + std::to_string(i) + ".jar"), .size = 11, .sha1 = kHelloSha});
    }
    return jobs;
}

// Four of the ten files are present, so the first update after 0 is 4, counted before any fetch,
// and the last is always 10.
TEST(DownloadBatch, ProgressStartsAtZeroCountsPresentFilesAndAlwaysEndsAtTotal) {
    struct Case {
        const char* name;
        std::int64_t step;  // clock advance per reading
        std::vector<std::uint64_t> expected;
    };
    // With the clock frozen, the updates for 4 and for 5 to 9 are held back; with 150 ms between
    // readings every update passes.
    const Case cases[] = {
        // Time stands still: only the first and the last update go out.
        {"throttled", 0, {0, 10}},
        // 150 ms between readings: every update goes out.
        {"spaced", 150, {0, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        MockHttps mock;
        TempDir dir;
        auto jobs = numbered_jobs(mock, dir, 10);
        // "present!!!!" has eleven characters, so these four are kept by the size check and only
        // six requests are made.
        for (int i = 0; i < 4; ++i) write_text(jobs[i].dest, "present!!!!");
        ManualClock clock{.step = c.step};
        ProgressThrottle throttle(clock.fn());
        RecordingSink sink;
        ASSERT_TRUE(download_batch(sink, throttle, mock.client(), "libraries", jobs, 3)) << c.name;
        EXPECT_EQ(sink.done_values("libraries"), c.expected) << c.name;
        EXPECT_EQ(mock.requests().size(), 6u) << c.name;
        // The last event is the final progress update and carries the stage, the done count and
        // the total.
        auto last = sink.events.back().second;
        EXPECT_EQ(last, (nlohmann::json{{"stage", "libraries"}, {"done", 10}, {"total", 10}}));
        for (int i = 4; i < 10; ++i) EXPECT_EQ(read_text(jobs[i].dest), "hello world");
    }
}

// When every file is present nothing is fetched, and only the start (0) and end (5) updates are
// emitted.
TEST(DownloadBatch, AllPresentSendsStartAndEndOnly) {
    MockHttps mock;
    TempDir dir;
    auto jobs = numbered_jobs(mock, dir, 5);
    for (auto& j : jobs) write_text(j.dest, "hello world");
    RecordingSink sink;
    // The throttle is reused for the second, empty batch.
    ProgressThrottle throttle(ManualClock{}.fn());
    ASSERT_TRUE(download_batch(sink, throttle, mock.client(), "assets", jobs, 16));
    EXPECT_EQ(sink.done_values("assets"), (std::vector<std::uint64_t>{0, 5}));
    EXPECT_TRUE(mock.requests().empty());

    RecordingSink empty_sink;
    // An empty job list still emits start and end, both 0.
    ASSERT_TRUE(download_batch(empty_sink, throttle, mock.client(), "java", {}, 16));
    EXPECT_EQ(empty_sink.done_values("java"), (std::vector<std::uint64_t>{0, 0}));
}

// Large batches check their files on several threads: each file's own
// verdict must still decide whether it is fetched.
TEST(DownloadBatch, ManyChecksFetchExactlyTheMissingAndWrongFiles) {
    MockHttps mock;
    TempDir dir;
    // Of 1500 jobs, every third is correct, every third short and every third missing, so 1000
    // must be fetched.
    auto jobs = numbered_jobs(mock, dir, 1500);
    std::set<std::string> expected;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (i % 3 == 0) write_text(jobs[i].dest, "hello world");
        else if (i % 3 == 1) write_text(jobs[i].dest, "short");
        if (i % 3 != 0) expected.insert("/" + jobs[i].url.substr(jobs[i].url.find('/', 8) + 1));
    }
    RecordingSink sink;
    ProgressThrottle throttle(ManualClock{.step = 150}.fn());
    ASSERT_TRUE(download_batch(sink, throttle, mock.client(), "assets", jobs, 16));
    std::set<std::string> fetched;
    for (const auto& r : mock.requests()) fetched.insert(r.path);
    // Equal sizes mean no path was requested twice.
    EXPECT_EQ(fetched.size(), mock.requests().size());
    EXPECT_EQ(fetched, expected);
    auto done = sink.done_values("assets");
    ASSERT_GE(done.size(), 2u);
    // done[1] is 500, the correct files counted at once; the 150 ms clock step lets every later
    // update through.
    EXPECT_EQ(done[1], 500u);  // the present files, counted before any fetch
    EXPECT_EQ(done.back(), 1500u);
    for (const auto& j : jobs) EXPECT_EQ(read_text(j.dest), "hello world");
}

// The check looks files up relative to the folder all of the batch's files
// share; its verdict must be a plain stat()'s, whatever lies on the way.
TEST(DownloadBatch, ChecksFilesUnderTheirSharedFolderAsAPlainStatWould) {
    struct Case {
        const char* name;
        // Joined onto a base that ends in "/", so "/f12.jar" puts a doubled separator right after
        // the shared folder.
        const char* rel;  // under the batch's folder
        const char* state;
        bool fetched;
    };
    // States: "good" is the right 11 bytes, "short" and "long" have the wrong size, "link" and
    // "dangling" are symlinks, and an empty state writes nothing.
    const Case cases[] = {
        {"present", "aa/f1.jar", "good", false},
        {"missing", "aa/f2.jar", "", true},
        {"truncated", "bb/f3.jar", "short", true},
        {"longer", "bb/f4.jar", "long", true},
        {"link to a good file", "cc/f5.jar", "link", false},
        {"dangling link", "cc/f6.jar", "dangling", true},
        {"its folder missing", "dd/f8.jar", "", true},
        {"doubled separator, present", "ee//f9.jar", "good", false},
        {"doubled separator, missing", "ee//f10.jar", "", true},
        {"deeper, present", "ff/g/h/f11.jar", "good", false},
        {"doubled separator after the shared folder", "/f12.jar", "good", false},
    };
    // When the folder does not exist, every file is missing and every job must be fetched.
    for (bool folder_exists : {true, false}) {
        MockHttps mock;
        TempDir dir;
        const std::string base = (dir / (folder_exists ? "objects" : "none")).native() + "/";
        std::vector<DownloadJob> jobs;
        std::set<std::string> expected;
        for (const auto& c : cases) {
            // The URL is built from the file name alone; every case uses a distinct name.
            std::string url = kLib + "/" + fs::path(c.rel).filename().native();
            mock.serve(url, {.body = "hello world"});
            jobs.push_back({.url = url, .dest = base + c.rel, .size = 11, .sha1 = kHelloSha});
            // Without the folder, the state is forced empty, so nothing is written for any case.
            const std::string state = folder_exists ? c.state : "";
            if (state == "good") write_text(base + c.rel, "hello world");
            else if (state == "short") write_text(base + c.rel, "hello");
            else if (state == "long") write_text(base + c.rel, "hello world!");
            else if (state == "link" || state == "dangling") {
                // Both link kinds write target.jar; a dangling link points at gone.jar, which is
                // never created.
                write_text(dir / "target.jar", "hello world");
                fs::create_directories(fs::path(base + c.rel).parent_path());
                fs::create_symlink(dir / (state == "link" ? "target.jar" : "gone.jar"), base + c.rel);
            }
            // The expected set holds the paths the mock will record, that is the URL without the
            // origin.
            if (!folder_exists || c.fetched) expected.insert(url.substr(kLib.size()));
        }
        RecordingSink sink;
        auto result = download_batch(sink, mock.client(), "assets", jobs, 4);
        ASSERT_TRUE(result) << result.error().text();
        std::set<std::string> fetched;
        for (const auto& r : mock.requests()) fetched.insert(r.path);
        EXPECT_EQ(fetched, expected) << folder_exists;
        for (const auto& j : jobs) EXPECT_EQ(read_text(j.dest), "hello world") << j.dest;
    }
}

// Leftovers of the batch's own temporary names older than an hour go before
// their files are fetched (one look at the folder serves every file in it);
// fresh ones, which may be another writer's, and other names' stay.
TEST(DownloadBatch, RemovesOnlyOldLeftoversOfItsOwnFiles) {
    // Three jobs give the temporary names f0.part, f1.part and f2.part.
    MockHttps mock;
    TempDir dir;
    auto jobs = numbered_jobs(mock, dir, 3);
    // Leftovers of the batch's own names with a 16-hex-digit suffix; only these, once older than
    // an hour, are removed.
    const auto old0 = dir / "f0.part.0123456789abcdef";
    const auto old2 = dir / "f2.part.00000000000000aa";
    const auto fresh1 = dir / "f1.part.fedcba9876543210";
    // Neither "g.part" nor the suffix "keep" matches a job's temporary name in that form, so both
    // stay even when old.
    const auto other_name = dir / "g.part.0123456789abcdef";
    const auto other_form = dir / "f0.part.keep";
    for (const auto& p : {old0, old2, fresh1, other_name, other_form}) write_text(p, "x");
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // fresh1 keeps its current time and so counts as fresh.
    for (const auto& p : {old0, old2, other_name, other_form}) fs::last_write_time(p, two_hours_ago);
    RecordingSink sink;
    ASSERT_TRUE(download_batch(sink, mock.client(), "libraries", jobs, 2));
    EXPECT_FALSE(fs::exists(old0));
    EXPECT_FALSE(fs::exists(old2));
    EXPECT_TRUE(fs::exists(fresh1));
    EXPECT_TRUE(fs::exists(other_name));
    EXPECT_TRUE(fs::exists(other_form));
    for (const auto& j : jobs) EXPECT_EQ(read_text(j.dest), "hello world");
}

TEST(DownloadBatch, NeverRunsMoreThanTheLimitAtOnce) {
    struct Case {
        unsigned limit;
        int expected_max;
    };
    // A limit of 0 is treated as 1.
    for (auto c : {Case{3, 3}, Case{1, 1}, Case{0, 1}}) {
        MockHttps mock;
        TempDir dir;
        auto gate = std::make_shared<Gate>();
        auto jobs = numbered_jobs(mock, dir, 12, {.body = "hello world", .gate = gate});
        NullEventSink sink;
        Status result;
        std::thread t([&] { result = download_batch(sink, mock.client(), "libraries", jobs, c.limit); });
        // Hold the first requests until the limit is reached, then let all pass.
        for (int seen = 0; seen < c.expected_max;) {
            seen = 0;
            for (int i = 0; i < 12; ++i) seen += static_cast<int>(mock.count(jobs[i].url));
            if (seen < c.expected_max) std::this_thread::sleep_for(1ms);
        }
        gate->open();
        t.join();
        ASSERT_TRUE(result) << result.error().text();
        // If the engine ever went past the limit, the mock's highest in-flight count would exceed
        // expected_max.
        EXPECT_EQ(mock.max_in_flight(), c.expected_max) << "limit " << c.limit;
        EXPECT_EQ(mock.requests().size(), 12u);
    }
}

TEST(DownloadBatch, FirstFailureAbandonsTheRest) {
    MockHttps mock;
    TempDir dir;
    auto gate = std::make_shared<Gate>();
    // With bad.jar inserted first and a limit of 2, only f0.jar can run beside it.
    auto jobs = numbered_jobs(mock, dir, 6, {.body = "hello world", .gate = gate});
    const std::string bad = kLib + "/bad.jar";
    // The failure waits until the transfer beside it has reached the server:
    // a transfer stopped while still connecting would never arrive.
    auto failing = std::make_shared<Gate>();
    // The 500 replies are held until f0.jar has reached the server, so the failure comes while
    // f0.jar is in flight.
    mock.serve(bad, {.status = 500, .gate = failing});
    jobs.insert(jobs.begin(), {.url = bad, .dest = dir / "bad.jar"});
    NullEventSink sink;
    Status r;
    std::thread t([&] { r = download_batch(sink, mock.client(), "pack", jobs, 2); });
    // After the insert, jobs[1] is f0.jar.
    EXPECT_TRUE(mock.wait_for_requests(jobs[1].url, 1));
    failing->open();
    t.join();
    // Returned while the other transfer was still held at the server.
    EXPECT_FALSE(gate->is_open());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download " + bad + ": HTTP status server error (500 Internal Server Error) for url (" + bad + ")");
    // The failing job made all five of its attempts before ending the batch.
    EXPECT_EQ(mock.count(bad), 5u);
    std::size_t others = 0;
    for (std::size_t i = 1; i < jobs.size(); ++i) others += mock.count(jobs[i].url);
    // Of the six good jobs, only f0.jar was requested; the rest were never started.
    EXPECT_EQ(others, 1u);  // only that one was started
    // Releasing f0.jar lets its held reply end.
    gate->open();
}

// Holds the download runner as a test asks, for one scope.
struct HeldRunner {
    // Installs the holds through the test hook; the destructor installs empty holds, so later
    // tests run without them, and copying is deleted so that this happens once.
    explicit HeldRunner(RunnerHolds holds) { set_runner_holds_for_tests(std::move(holds)); }
    ~HeldRunner() { set_runner_holds_for_tests({}); }
    HeldRunner(const HeldRunner&) = delete;
    HeldRunner& operator=(const HeldRunner&) = delete;
};

// The pause after the fifth failure belongs to the failing download: a
// transfer that finishes during it is kept and counted before the batch ends.
// The other transfer is released as the last pause begins, and the pause
// lasts until that transfer has been counted, however long that takes.
TEST(DownloadBatch, DownloadFinishingInTheLastPauseIsKept) {
    MockHttps mock;
    TempDir dir;
    auto gate = std::make_shared<Gate>();
    // One good job, held by the gate, runs beside the failing bad.jar.
    auto jobs = numbered_jobs(mock, dir, 1, {.body = "hello world", .gate = gate});
    const std::string bad = kLib + "/bad.jar";
    mock.serve(bad, {.status = 500});
    jobs.insert(jobs.begin(), {.url = bad, .dest = dir / "bad.jar"});
    RecordingSink sink;
    // Holds the last pause until the sink's latest done value is 1, meaning f0.jar has been
    // counted.
    HeldRunner held({.last_pause_over = [&] {
        auto done = sink.done_values("pack");
        return !done.empty() && done.back() == 1;
    }});
    RetryTiming timing = MockHttps::fast_retries();
    std::atomic<int> pauses = 0;
    // The fifth pause follows the fifth and last failed attempt; opening the gate there lets
    // f0.jar finish during that pause.
    timing.on_pause = [&](std::chrono::milliseconds) {
        if (++pauses == 5) gate->open();
    };
    ProgressThrottle throttle(ManualClock{.step = 150}.fn());
    // without_hanging fails the test instead of blocking if the batch never returns.
    auto r = without_hanging("the batch", [&] { return download_batch(sink, throttle, mock.client(timing), "pack", jobs, 2); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "download " + bad + ": HTTP status server error (500 Internal Server Error) for url (" + bad + ")");
    EXPECT_EQ(pauses, 5);
    EXPECT_EQ(read_text(jobs[1].dest), "hello world");
    // Start at 0, then the count of present files, zero here, then 1 once f0.jar was counted
    // inside the last pause.
    EXPECT_EQ(sink.done_values("pack"), (std::vector<std::uint64_t>{0, 0, 1}));
}

// Several transfers that come back in one wake-up and all fail for good: the
// first to end the batch must not wait for the others, which have returned
// already. Over the size cap each fails for good at once; with a bad status
// or a bad digest, each after its fifth attempt and last pause.
TEST(DownloadBatch, JobsFailingTogetherEndTheBatchWithoutHanging) {
    struct Case {
        const char* kind;
        Reply reply;
        std::optional<std::string> sha1;
        std::optional<std::uint64_t> max_size;
        const char* error;
        std::size_t requests;
    };
    const Case cases[] = {
        {"bad status", {.status = 500}, kHelloSha, std::nullopt, "(500 Internal Server Error)", 8 * 5},
        {"bad digest", {.body = "hello world"}, std::string(40, '0'), std::nullopt, "sha1 mismatch", 8 * 5},
        {"over the cap", {.body = "hello world"}, kHelloSha, 5, kDownloadTooLarge, 8},
    };
    for (const auto& c : cases) {
        MockHttps mock;
        TempDir dir;
        auto jobs = numbered_jobs(mock, dir, 8, c.reply);
        for (auto& job : jobs) {
            job.sha1 = c.sha1;
            job.max_size = c.max_size;
        }
        // The runner takes the failures only once all eight are back.
        HeldRunner held({.take_together = jobs.size()});
        NullEventSink sink;
        // A limit of 8 lets all eight jobs run at once, so they can come back in one wake-up.
        auto r = without_hanging(c.kind, [&] { return download_batch(sink, mock.client(), "pack", jobs, 8); });
        ASSERT_FALSE(r) << c.kind;
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.kind << ": " << r.error().text();
        EXPECT_EQ(mock.requests().size(), c.requests) << c.kind;
        for (const auto& job : jobs) {
            // Even when several fail together, none leaves a final file or a temporary one.
            EXPECT_FALSE(fs::exists(job.dest)) << job.dest;
            EXPECT_TRUE(temp_files_of(with_extension(job.dest, ".part")).empty()) << job.dest;
        }
    }
}

// A refused URL inside a batch ends it with the same bare error download_file gives, without the
// "download <url>" context.
TEST(DownloadBatch, RefusedUrlEndsTheBatchUnwrapped) {
    MockHttps mock;
    TempDir dir;
    std::vector<DownloadJob> jobs = {{.url = "http://libraries.minecraft.net/x.jar", .dest = dir / "x.jar"}};
    NullEventSink sink;
    auto r = download_batch(sink, mock.client(), "libraries", jobs, 4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "refusing non-https url: http://libraries.minecraft.net/x.jar");
}

TEST(DownloadBatch, StopEndsTheBatch) {
    MockHttps mock;
    TempDir dir;
    auto gate = std::make_shared<Gate>();
    auto jobs = numbered_jobs(mock, dir, 4, {.body = "hello world", .gate = gate});
    NullEventSink sink;
    std::stop_source stop;
    Status result;
    // All four requests are held at the gate until the stop ends the batch.
    std::thread t([&] { result = download_batch(sink, mock.client(), "assets", jobs, 4, stop.get_token()); });
    const bool asked = mock.wait_for_requests(jobs[0].url, 1);
    stop.request_stop();
    t.join();  // joined before any check: a failed check must not leave it running
    ASSERT_TRUE(asked);
    EXPECT_FALSE(gate->is_open());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "cancelled");
    gate->open();
}

// x.json and x.jar share "x.part": whether in one batch or in two calls at
// once, the second waits for the first, and both end up intact.
TEST(DownloadBatch, JobsSharingATemporaryNameTakeTurns) {
    // The wait must hold both inside one batch and between two separate download_file calls on one
    // client.
    for (bool same_batch : {true, false}) {
        MockHttps mock;
        TempDir dir;
        auto gate = std::make_shared<Gate>();
        const std::string json_url = kLib + "/v/x.json", jar_url = kLib + "/v/x.jar";
        std::string json_body = std::string(200000, 'j'), jar_body = std::string(300000, 'k');
        // Only x.json is gated, so x.jar could finish at once if it were allowed to start.
        mock.serve(json_url, {.body = json_body, .gate = gate});
        mock.serve(jar_url, {.body = jar_body});
        DownloadJob json_job{.url = json_url, .dest = dir / "x.json", .size = json_body.size()};
        DownloadJob jar_job{.url = jar_url, .dest = dir / "x.jar", .size = jar_body.size()};
        NullEventSink sink;
        HttpClient client = mock.client();
        Status first, second;
        std::thread a, b;
        if (same_batch) {
            // A limit of 2 would let both run at once, so any waiting must come from the shared
            // temporary name.
            a = std::thread([&] { first = download_batch(sink, client, "libraries", {json_job, jar_job}, 2); });
        } else {
            a = std::thread([&] { first = download_file(client, json_job); });
            // Waiting for x.json's request before starting the second thread makes x.jar the one
            // that must wait.
            ASSERT_TRUE(mock.wait_for_requests(json_url, 1));
            b = std::thread([&] { second = download_file(client, jar_job); });
        }
        ASSERT_TRUE(mock.wait_for_requests(json_url, 1));
        // While x.json is held, x.jar must not start.
        EXPECT_FALSE(mock.wait_for_requests(jar_url, 1, 200ms)) << same_batch;
        gate->open();
        a.join();
        if (b.joinable()) b.join();
        ASSERT_TRUE(first) << first.error().text();
        ASSERT_TRUE(second) << second.error().text();
        // The highest in-flight count of 1 shows the two transfers never overlapped.
        EXPECT_EQ(mock.max_in_flight(), 1);
        EXPECT_EQ(read_text(dir / "x.json"), json_body);
        EXPECT_EQ(read_text(dir / "x.jar"), jar_body);
        EXPECT_TRUE(temp_files_of(dir / "x.part").empty());
    }
}

// A URL is allowed only over https and only when its host equals a listed host,
// case-insensitively. Subdomains, suffixes, a trailing dot, user info, backslash tricks, spaces
// and non-URLs are refused, while any port passes.
TEST(DownloadAllowList, ExactHostsOverHttpsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://cdn.modrinth.com/data/a/b.jar", true},
        {"https://edge.forgecdn.net/files/1/2/a.jar", true},
        {"https://media.forgecdn.net/files/1/2/a.jar", true},
        {"https://mediafilez.forgecdn.net/files/1/2/a.jar", true},
        {"https://github.com/o/r/releases/download/v/a.jar", true},
        {"https://gitlab.com/o/r/-/a.jar", true},
        {"https://raw.githubusercontent.com/o/r/main/a.jar", true},
        {"https://CDN.MODRINTH.COM/a.jar", true},
        {"https://cdn.modrinth.com:8443/a.jar", true},  // the port is not examined
        {"https://cdn.modrinth.com:443/a.jar", true},
        {"http://cdn.modrinth.com/a.jar", false},
        {"https://x.cdn.modrinth.com/a.jar", false},
        {"https://cdn.modrinth.com.evil.net/a.jar", false},
        {"https://evilcdn.modrinth.com/a.jar", false},
        {"https://modrinth.com/a.jar", false},
        {"https://cdn.modrinth.com./a.jar", false},
        {"https://user@cdn.modrinth.com/a.jar", false},
        {"https://evil.net\\@cdn.modrinth.com/a.jar", false},
        {"https://cdn.modrinth.com /a.jar", false},
        {"not a url", false},
        {"", false},
    };
    // Each case prints its URL when it fails.
    for (auto [url, allowed] : cases) EXPECT_EQ(is_allowed_download_url(url), allowed) << url;
}

}  // namespace
}  // namespace quillomere
