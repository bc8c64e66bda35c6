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

// Test-only: holds that make an order of events certain where it would
// otherwise depend on timing. Nothing in the program sets them; a test sets
// them before its run starts (a run reads them as it starts) and clears them
// after. Left empty they change nothing.
struct RunnerHolds {
    // The calling thread takes ended transfers only once at least this many
    // have come back, so that they meet in one wake-up (0: as they come).
    std::size_t take_together = 0;
    // Asked by the calling thread, each time it wakes, once a job's last
    // pause is over: while it answers false the pause goes on (the job keeps
    // its slot and the other transfers go on).
    std::function<bool()> last_pause_over;
};
void set_runner_holds_for_tests(RunnerHolds holds);

}  // namespace quillomere
