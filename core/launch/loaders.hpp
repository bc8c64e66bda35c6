// Mod-loader installation: Fabric and Quilt profiles from their metadata
// services, Forge and NeoForge installers from their Maven repositories, run
// once with Java; and the choice of a loader version when an instance pins
// none.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/settings.hpp"
#include "base/timing.hpp"
#include "instances/instance.hpp"
#include "launch/java.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// The loader-list bases and documents of the four loaders' services.
inline constexpr const char* kFabricLoaderBase = "https://meta.fabricmc.net/v2/versions/loader";
inline constexpr const char* kQuiltLoaderBase = "https://meta.quiltmc.org/v3/versions/loader";
inline constexpr const char* kForgePromotionsUrl =
    "https://files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";
inline constexpr const char* kNeoForgeVersionsUrl =
    "https://maven.neoforged.net/api/maven/versions/releases/net/neoforged/neoforge";

// One element of a Fabric or Quilt loader list.
struct LoaderVer {
    std::string version;
    bool stable = false;
};
struct LoaderEntry {
    LoaderVer loader;
};
Status read_json(const JsonValue& v, LoaderVer& out);
Status read_json(const JsonValue& v, LoaderEntry& out);

// The first stable version of a Fabric or Quilt list, else the first one.
std::optional<std::string> choose_loader_version(const std::vector<LoaderEntry>& entries);

// The "<mc>-recommended" promotion, else "<mc>-latest", of a Forge
// promotions document; nothing when neither is a text.
std::optional<std::string> forge_promoted_version(const JsonValue& promotions, std::string_view mc);

// The NeoForge version for a Minecraft version: of the versions that begin
// with "<a>.<b>." (from "1.<a>.<b>"), the last without "-", else the last.
std::optional<std::string> neoforge_version_for(const std::vector<std::string>& versions, std::string_view mc);

// The loader version for an instance that pins none, asked of the loader's service.
Result<std::string> latest_loader_version(const HttpClient& client, std::string_view mc, Loader loader,
                                          std::stop_token stop = {});

// Where the Forge or NeoForge installer of a version lies.
std::string installer_url(Loader loader, std::string_view mc, std::string_view v);

// The checksum in a ".sha1" file: its first white-space separated word when
// that is 40 hexadecimal digits.
std::optional<std::string> installer_sha1_word(std::string_view body);

// The last `count` lines of an installer's output, joined with " | ".
std::string output_tail(std::string_view output, std::size_t count = 6);

// What the loader step needs besides the instance.
struct LoaderSetup {
    JavaEnv java;
    Timing timing;  // the installer's deadline
    ProgressThrottle* throttle = nullptr;  // tests bring their own
    Processes* processes = nullptr;        // the system's when absent
};

// Installs the instance's loader when its version file is missing and
// returns the launch version id. One install per launch version id runs at a
// time in this process; a second launch of the same loader waits and then
// finds it installed.
Result<std::string> install_loader(const Instance& instance, const Settings& settings, const fs::path& root,
                                   const HttpClient& client, EventSink& events, const LoaderSetup& setup,
                                   std::stop_token stop = {});

}  // namespace quillomere
