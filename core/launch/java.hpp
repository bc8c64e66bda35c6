// Which Java runs the game and the loader installers: a Java already on the
// machine (the player's path, runtimes downloaded earlier, JAVA_HOME, the
// system's Java folder, PATH), or a Mojang runtime downloaded into
// "<root>/runtimes/<component>".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "base/json.hpp"
#include "base/timing.hpp"
#include "game/versions.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Runs "<program> -version" and returns what it printed on standard error,
// or nothing when it could not be run (or ran past its time limit and was
// killed). Injectable so candidate choice can be tested without processes.
using JavaProbe = std::function<std::optional<std::string>(const fs::path& program, std::stop_token stop)>;

// Where the search looks besides the data root. Passed in, so tests choose
// the system folder, JAVA_HOME and PATH instead of inheriting this machine's.
struct JavaEnv {
    fs::path system_jvm_dir = "/usr/lib/jvm";
    std::optional<std::string> java_home;  // JAVA_HOME
    std::optional<std::string> path;       // PATH, for the bare name "java"
    JavaProbe probe;                       // empty: only "release" files are read
};

// Runs "<program> -version" as a child process, killed when it is still
// running after `limit` (one hanging program must not hold every launch).
JavaProbe java_version_probe(std::chrono::milliseconds limit);

// The environment of this process, with the real version probe.
JavaEnv process_java_env(std::chrono::milliseconds probe_limit = Timing{}.java_probe_limit);

// The major version in a text such as `openjdk version "17.0.2"` or
// JAVA_VERSION="1.8.0_392": the part between the first two double quotes,
// split at ".", "_", "-" and "+"; a leading 1 means the second number.
std::optional<std::uint32_t> parse_java_version(std::string_view text);

// The major version from the "release" file of the Java home that holds the
// candidate as bin/java; nothing when the candidate is not a regular file or
// the file names no version.
std::optional<std::uint32_t> release_java_version(const fs::path& candidate);

// Candidates in search order, not checked for existence: the explicit path,
// each complete runtime under `runtimes` (bin/java, then the macOS bundle
// layout), JAVA_HOME, each folder of the system Java folder, and "java".
std::vector<fs::path> java_candidates(const std::optional<std::string>& explicit_path, const fs::path& runtimes,
                                      const JavaEnv& env);

// The Java to use for major version `required`: an exact match at once; for 9
// and above the explicit path when it is newer, else the oldest newer one.
// The bare name "java" is resolved through env.path; the resolved path is
// returned, so what was probed is what runs.
Result<fs::path> find_java(const std::optional<std::string>& explicit_path, const fs::path& runtimes,
                           std::uint32_t required, const JavaEnv& env, std::stop_token stop = {});

// An https URL on one of Mojang's four file hosts (no subdomains).
bool is_mojang_url(std::string_view url);

// ---- Mojang's runtime index and manifests --------------------------------------

inline constexpr const char* kJavaRuntimeIndexUrl =
    "https://launchermeta.mojang.com/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
inline constexpr const char* kJavaRuntimePlatform = "linux";

struct RtRef {
    std::string url;
    std::string sha1;
};

struct RtPointer {
    RtRef manifest;
};

struct RtRaw {
    std::string url;
    std::string sha1;
    std::uint64_t size = 0;
};

struct RtDownloads {
    RtRaw raw;
};

struct RtFile {
    std::string type;
    std::optional<RtDownloads> downloads;
    bool executable = false;
};

struct RtManifest {
    std::map<std::string, RtFile> files;
};

Status read_json(const JsonValue& v, RtRef& out);
Status read_json(const JsonValue& v, RtPointer& out);
Status read_json(const JsonValue& v, RtRaw& out);
Status read_json(const JsonValue& v, RtDownloads& out);
Status read_json(const JsonValue& v, RtFile& out);
Status read_json(const JsonValue& v, RtManifest& out);

// The Linux part of a runtime index: manifest pointers by component (empty
// when the index has no Linux part). A shape error is the JSON reader's.
using RuntimeList = std::map<std::string, std::vector<RtPointer>>;
Result<RuntimeList> linux_runtimes(const JsonValue& index);

// The runtime folder's completion mark. A folder without it is an unfinished
// download: the candidate search passes it by, and the next download checks
// the files already there by size and SHA-1.
inline constexpr const char* kRuntimeCompleteMark = ".quillomere-complete";

// What a manifest asks for: the folders, the files to fetch and the files to
// make executable. Unsafe paths and file URLs off Mojang's hosts fail.
struct RuntimePlan {
    std::vector<fs::path> folders;
    std::vector<DownloadJob> jobs;
    std::vector<fs::path> executables;
};
Result<RuntimePlan> plan_runtime(const RtManifest& manifest, const fs::path& runtime_dir);

// Downloads (or completes) the runtime `component` into
// "<root>/runtimes/<component>" with progress stage "java" and returns its
// Java executable. One download per component runs at a time in this process;
// a caller that waited for another's download takes its result.
Result<fs::path> download_java_runtime(EventSink& events, const HttpClient& client, const fs::path& root,
                                       std::string_view component, std::stop_token stop = {},
                                       ProgressThrottle* throttle = nullptr);

// The whole step: find_java, and when nothing fits and the version names a
// runtime component, download that runtime.
Result<fs::path> ensure_java(EventSink& events, const HttpClient& client, const fs::path& root,
                             const std::optional<std::string>& explicit_path,
                             const std::optional<JavaVersion>& java_version, const JavaEnv& env,
                             std::stop_token stop = {}, ProgressThrottle* throttle = nullptr);

}  // namespace quillomere
