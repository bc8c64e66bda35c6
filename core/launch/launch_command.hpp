// The two halves of a launch and the command line built from them: the
// preparation (files, natives, Java) and the Minecraft session of the active
// account run side by side; then the class path, the placeholders and the
// argument list turn the prepared version into the Java command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/auth.hpp"
#include "base/error.hpp"
#include "base/events.hpp"
#include "base/settings.hpp"
#include "instances/instance.hpp"
#include "launch/loaders.hpp"
#include "launch/prepare.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

inline constexpr const char* kLauncherName = "quillomere";
inline constexpr const char* kLauncherVersion = "0.17.6";

// What starts the game: the program, its arguments (JVM arguments, main
// class, game arguments) and the working folder.
struct LaunchCommand {
    fs::path java;
    std::vector<std::string> args;
    fs::path dir;
};

// "-Xmx<m>M" and "-Xms<s>M" with s = min(max(m / 4, 256), m): the initial
// heap never above the maximum, which the JVM would refuse.
std::vector<std::string> memory_arguments(std::uint32_t memory_mb);

// The class-path entries in order, then the client jar last, joined with
// ":". "bad version id" when the version id cannot name the client jar.
Result<std::string> class_path(const fs::path& root, const Prepared& prepared);

// The placeholder names and values, in the order they are filled in.
using Placeholders = std::vector<std::pair<std::string, std::string>>;
Placeholders placeholder_table(const fs::path& root, const Prepared& prepared, const Session& session,
                               const std::string& class_path);

// Replaces "${name}" for each pair in table order. A name not in the table
// stays as written; an inserted value is seen only by the pairs after it.
std::string substitute_placeholders(std::string_view text, const Placeholders& table);

// The whole argument list: memory, the settings' then the instance's JVM
// words, the version's JVM arguments (or the library-path and class-path
// words when the version has no argument lists), the main class and the game
// arguments (or the words of the legacy argument string).
Result<std::vector<std::string>> launch_arguments(const fs::path& root, const Settings& settings,
                                                  const Instance& instance, const Prepared& prepared,
                                                  const Session& session);

// The active account's session: "login required" when the settings name no
// active account or it is not stored; a cached session while it is fresh;
// otherwise one refresh through the sign-in chain under the session lock.
Result<Session> ensure_session(const fs::path& root, const HttpClient& client, SessionCache& cache,
                               const Settings& settings, std::stop_token stop = {});

// Runs the preparation and the session side by side (the session on a
// thread of its own). The first failure stops the other half; a stop ends
// both. Either way both have ended before this returns. After a stop the
// result is an error and `stop.stop_requested()` tells the caller why.
Result<LaunchCommand> build_launch_command(EventSink& events, const fs::path& root, const HttpClient& client,
                                           SessionCache& sessions, const Settings& settings,
                                           const Instance& instance, unsigned copy, const LoaderSetup& setup,
                                           std::stop_token stop = {});

}  // namespace quillomere
