// Start-up of the launcher: the steps before the event loop, in order.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "discord.hpp"
#include "host/web_host.hpp"
#include "launch/reattach.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Creates "instances", "libraries", "assets", "versions", "runtimes" and
// "cache" under the root, in this order; the first that cannot be created
// ends the step silently.
void create_data_folders(const fs::path& root);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is absent; an existing
// value, the empty one included, stays.
void default_dmabuf_renderer_off();

// The running executable's path, captured once at start-up; empty when the
// system does not tell.
const std::string& launcher_exe_path();
void capture_launcher_exe_path();

// Deletes the ".old" files an earlier self-update left beside the launcher
// file (captured above, else as the system reports it now); every failure
// is ignored.
void remove_startup_leftovers();

// What the start-up has made ready for the App before any window exists.
struct StartedBackend {
    fs::path root;
    Settings settings;
    std::shared_ptr<PresenceState> presence;
    // Games an earlier run left running, to be re-attached once the App exists.
    std::vector<ScanEntry> found_games;
};

// Every start-up step that is not about the window, in the launcher's
// order: the desktop entry (as an AppImage), the executable's path and the
// update leftovers beside it, the data root (`root` when given, else
// data_dir()), its folders, the instances a killed launcher left
// half-installed, "settings.json", the presence state with its Discord task,
// and the scan for games still running. The launcher and the headless
// command runner both start through it.
StartedBackend start_backend(const std::optional<fs::path>& root = std::nullopt);

// The shared HTTP client: with the test transport when one is given.
Result<HttpClient> start_http_client(const std::optional<TransportOverride>& test_transport);

// The whole start-up and the event loop; returns the exit status (0), or
// ends the process with status 101 after a fatal start-up error.
int run_launcher(HostOptions options = {});

}  // namespace quillomere
