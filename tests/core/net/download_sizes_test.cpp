// Bodies of every size, small and past 1 MiB, known in advance or not: each
// is streamed into its temporary file and checked against its size and
// digest before it gets its name.

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "net/download.hpp"
#include "base/fsutil.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::read_text;
using test::TempDir;
using test::write_text;

const std::string kLib = "https://libraries.minecraft.net";
constexpr std::size_t kMiB = 1 << 20;

std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    return body;
}

TEST(DownloadSizes, BodiesAroundTheInMemoryLimitArriveWhole) {
    const std::size_t sizes[] = {0, 1, kMiB - 1, kMiB, kMiB + 1, 3 * kMiB + 17};
    for (std::size_t size : sizes) {
        for (bool size_known : {true, false}) {
            SCOPED_TRACE("size " + std::to_string(size) + (size_known ? ", known" : ", unknown"));
            MockHttps mock;
            TempDir dir;
            const std::string body = body_of(size);
            mock.serve(kLib + "/f.jar", {.body = body});
            DownloadJob job{.url = kLib + "/f.jar", .dest = dir / "f.jar", .sha1 = sha1_hex(body)};
            if (size_known) job.size = size;
            ASSERT_TRUE(download_file(mock.client(), job));
            EXPECT_EQ(read_text(dir / "f.jar"), body);
            EXPECT_TRUE(temp_files_of(dir / "f.part").empty());
        }
    }
}

// A wrong digest never reaches the final name, whether the body was kept in
// memory or streamed into the file, and leaves no temporary file.
TEST(DownloadSizes, WrongDigestOnEitherSideOfTheLimitKeepsTheOldFile) {
    const std::size_t sizes[] = {1000, kMiB + 1, 2 * kMiB};
    for (std::size_t size : sizes) {
        for (bool size_known : {true, false}) {
            SCOPED_TRACE("size " + std::to_string(size) + (size_known ? ", known" : ", unknown"));
            MockHttps mock;
            TempDir dir;
            mock.serve(kLib + "/f.jar", {.body = body_of(size)});
            write_text(dir / "f.jar", "old");
            DownloadJob job{.url = kLib + "/f.jar", .dest = dir / "f.jar", .sha1 = sha1_hex("other")};
            if (size_known) job.size = size;
            auto r = download_file(mock.client(), job);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().root(), "sha1 mismatch");
            EXPECT_EQ(read_text(dir / "f.jar"), "old");
            EXPECT_TRUE(temp_files_of(dir / "f.part").empty());
        }
    }
}

// A batch of many small bodies and one large one: every file is in place
// with its content, none is left under its temporary name.
TEST(DownloadSizes, MixedBatchPutsEveryFileInPlace) {
    MockHttps mock;
    TempDir dir;
    std::vector<DownloadJob> jobs;
    std::vector<std::string> bodies;
    for (int i = 0; i < 200; ++i) {
        bodies.push_back(body_of(static_cast<std::size_t>(100 + i * 997)));
        if (i == 50) bodies.back() = body_of(5 * kMiB);
        std::string url = kLib + "/o/" + std::to_string(i);
        mock.serve(url, {.body = bodies.back()});
        jobs.push_back({url, dir / ("o" + std::to_string(i % 7)) / std::to_string(i), bodies.back().size(),
                        sha1_hex(bodies.back())});
    }
    NullEventSink sink;
    ASSERT_TRUE(download_batch(sink, mock.client(), "assets", jobs, 4));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(read_text(jobs[i].dest), bodies[i]) << i;
        EXPECT_FALSE(fs::exists(with_extension(jobs[i].dest, "part"))) << i;
    }
    EXPECT_LE(mock.max_in_flight(), 4);
}

// Where a job gives them, the body's cap and SHA-256: a body over the cap is
// refused at once and not tried again, a wrong SHA-256 is retried like a
// wrong SHA-1. Neither replaces the old file or leaves a temporary one.
TEST(DownloadSizes, CapAndSha256AreCheckedOnTheBody) {
    const std::string body = body_of(1000);
    std::string upper = sha256_hex(body);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::optional<std::string> sha256;
        std::optional<std::uint64_t> max_size;
        const char* error;  // or fetched
        std::size_t requests;
    };
    const Case cases[] = {
        {"right digest in upper case", upper, std::nullopt, nullptr, 1},
        {"body at the cap", std::nullopt, 1000, nullptr, 1},
        {"wrong digest", sha256_hex("other"), std::nullopt, kSha256Mismatch, 5},
        {"body over the cap", sha256_hex(body), 999, kDownloadTooLarge, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockHttps mock;
        TempDir dir;
        const std::string url = kLib + "/f.jar";
        mock.serve(url, {.body = body});
        write_text(dir / "f.jar", "old");
        const DownloadJob job{.url = url, .dest = dir / "f.jar", .size = body.size(), .sha256 = c.sha256,
                              .max_size = c.max_size};
        auto r = download_file(mock.client(), job);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "download " + url + ": " + c.error);
            EXPECT_EQ(read_text(dir / "f.jar"), "old");
        } else {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(read_text(dir / "f.jar"), body);
        }
        EXPECT_EQ(mock.count(url), c.requests);
        EXPECT_TRUE(temp_files_of(dir / "f.part").empty());
    }
}

}  // namespace
}  // namespace quillomere
