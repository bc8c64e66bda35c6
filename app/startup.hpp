// Start-up of the launcher: the steps before the event loop, in order.
#pragma once

#include <filesystem>
#include <string>

#include "host/web_host.hpp"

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

// The whole start-up and the event loop; returns the exit status (0), or
// ends the process with status 101 after a fatal start-up error.
int run_launcher(HostOptions options = {});

}  // namespace quillomere
