// The download engine (contract; the implementation lives in download.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "events.hpp"
#include "http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct DownloadJob {
    std::string url;                  // must begin with "https://"
    fs::path dest;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha1;  // hexadecimal, compared ignoring case
};

// Fetches one job into dest through "<dest with extension .part>", checking
// size and SHA-1 while the body streams; up to 5 attempts.
Status download_file(const HttpClient& client, const DownloadJob& job, std::stop_token stop = {});

// Whether dest already satisfies the job. Never fails.
bool file_is_current(const fs::path& dest, std::optional<std::uint64_t> size, const std::optional<std::string>& sha1);

// 40 lower-case hexadecimal digits.
Result<std::string> file_sha1(const fs::path& path);

// Checks the jobs' files, then downloads what is not current, at most
// max(1, limit) at a time, sending "progress" for `stage` through `events`.
// The first failure ends the batch; so does a stop.
Status download_batch(EventSink& events, const HttpClient& client, std::string_view stage,
                      std::vector<DownloadJob> jobs, unsigned limit, std::stop_token stop = {});

// HTTPS and a host of the download allow-list.
bool is_allowed_download_url(std::string_view url);

}  // namespace quillomere
