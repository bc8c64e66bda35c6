// Getting an instance's game ready to start: its loader, the merged version
// file, the game folder, the game's files, a freshly filled natives folder
// and the Java to run it with. Every step ends early on a stop.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/settings.hpp"
#include "game/rules.hpp"
#include "game/versions.hpp"
#include "instances/instance.hpp"
#include "launch/loaders.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// What the command line is built from.
struct Prepared {
    VersionJson version;                  // the launch version, merged along its parents
    fs::path game_dir;                    // "<root>/instances/<id>/minecraft"
    std::vector<LibraryFile> libraries;   // in the order the install returned them
    fs::path natives_dir;                 // this copy's natives folder
    fs::path java;                        // the Java executable for the game
};

// "<root>/instances/<id>/natives" for the main copy (0), ".../natives-<n>"
// for extra copy n, so an extra copy never touches a running copy's folder.
// The id is not checked.
fs::path natives_dir(const fs::path& root, std::string_view id, unsigned copy);

// The error of a preparation ended by a stop.
inline constexpr const char* kPreparationStopped = "cancelled";

// The steps one after the other: loader, version file chain, game folder,
// game files (progress "libraries" and "assets"), the natives folder removed,
// made again and filled, and Java (the instance's path ahead of the
// settings'; the version's major version, 8 without one). The game and
// natives folders are made and filled only under the instance's lock while
// its record is there: an instance removed meanwhile fails "instance not
// found: <id>" and gets none of them back. The first failure
// is returned as it is; a stop ends it with kPreparationStopped at the next
// step boundary or sooner, inside a download or a wait.
Result<Prepared> prepare_game(const Instance& instance, const Settings& settings, const fs::path& root,
                              const HttpClient& client, EventSink& events, unsigned copy, const LoaderSetup& setup,
                              std::stop_token stop = {});

}  // namespace quillomere
