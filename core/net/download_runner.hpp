// The transfers behind download_file and download_batch: fetches a list of
// jobs, at most `limit` at once, each through a temporary file that gets its
// final name only when its size and digest check out and its data is on disk.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

#include "base/error.hpp"
#include "net/download.hpp"
#include "net/http.hpp"

namespace quillomere {

// How a job's failed transfer is treated.
enum class Attempts {
    // Up to 5 attempts with the client's doubling pauses; a URL that is not
    // https is refused, and the final error reads "download <url>: ...".
    retried,
    // One attempt, no pause; the URL's scheme is left to the client, and the
    // error is the transfer's own. For a caller with its own URL rule and its
    // own texts.
    once,
};

// Fetches jobs[i] for each i of `order` (none of them current), whatever lies
// at their destinations, calling `on_success` (if given) for each job in
// place. The first job that fails for good ends the run, and so does a stop
// ("cancelled"): the transfers still running are abandoned at once.
Status run_downloads(const HttpClient& client, const std::vector<DownloadJob>& jobs, std::vector<std::size_t> order,
                     unsigned limit, Attempts attempts, std::stop_token stop,
                     std::function<void(std::size_t job)> on_success);

}  // namespace quillomere
