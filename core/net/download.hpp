// The download engine (contract): single files and batches, built on the
// transfers of download_runner.cpp and the file checks of file_check.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "net/file_check.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct DownloadJob {
    std::string url;  // must begin with "https://" (download_file_once leaves that to the client)
    // Where the file goes, as plain text: a batch holds thousands of jobs,
    // and a std::filesystem::path would keep a list of its parts beside each
    // (about as much memory again as the rest of the job).
    std::string dest;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha1;    // hexadecimal, compared ignoring case
    // Likewise, for a file published with one. Checked on the body only: a
    // file already present is judged by its size, else its SHA-1.
    std::optional<std::string> sha256;
    // A cap on the body: one announced over it is refused before any of it is
    // read, and one growing past it is cut off at once. Either fails with
    // kDownloadTooLarge and is not tried again.
    std::optional<std::uint64_t> max_size;
};

inline constexpr const char* kDownloadTooLarge = "body over the size cap";
inline constexpr const char* kSha256Mismatch = "sha256 mismatch";

// Fetches one job into dest through "<dest with extension .part>", counting
// the size while the body streams and checking the digests before the file is
// moved into place; up to 5 attempts with the pauses of the client's
// RetryTiming for faults of the transfer (connection, status, body, size,
// digest), while a fault of the local file system (creating, writing,
// flushing or placing the file) fails at once. A body longer than the
// expected size is cut off at once and fails like a size mismatch. The data is flushed to disk before
// the rename. Writers of one temporary path in this process take turns.
Status download_file(const HttpClient& client, const DownloadJob& job, std::stop_token stop = {});
// The same, but a file already at dest is kept only when its SHA-1 matches
// the job's (which must be given); one of the same size but another content
// is fetched anew and replaced. For a destination that may hold an older
// file of the same name.
Status download_file_by_sha1(const HttpClient& client, const DownloadJob& job, std::stop_token stop = {});
// One attempt, whatever lies at dest, with the transfer's own error (no
// "download <url>" context, no retry, no pause) and the URL's scheme left to
// the client: for a caller with its own URL rule and its own error texts.
// A failed or stopped attempt leaves no temporary file (what arrived of a
// broken body included), so the next call starts afresh.
Status download_file_once(const HttpClient& client, const DownloadJob& job, std::stop_token stop = {});

// Checks the jobs' files, then downloads what is not current, at most
// max(1, limit) at a time, sending "progress" for `stage` through `events`.
// The first failure ends the batch; so does a stop (error "cancelled"): the
// transfers still running are abandoned at once and their temporary files
// may stay. Every transfer runs on the client's one engine thread.
Status download_batch(EventSink& events, const HttpClient& client, std::string_view stage,
                      std::vector<DownloadJob> jobs, unsigned limit, std::stop_token stop = {});
// The same with a throttle of its own (tests move its clock by hand).
Status download_batch(EventSink& events, ProgressThrottle& throttle, const HttpClient& client, std::string_view stage,
                      std::vector<DownloadJob> jobs, unsigned limit, std::stop_token stop = {});

// HTTPS and a host of the download allow-list.
bool is_allowed_download_url(std::string_view url);

}  // namespace quillomere
