/*
 * Finds a Java program of a required major version and, when none is found, downloads a Mojang
 * runtime for it. Candidates come from an explicit path, finished runtimes under the runtimes
 * folder, JAVA_HOME, each folder of the system JVM folder and PATH. A candidate's version is read
 * from its runtime's "release" file, or else from a probe that runs it with "-version". A download
 * fetches the runtime index, takes the Linux entry, checks the manifest's SHA-1, plans folders and
 * files, and writes a completion mark last. That mark is what separates a finished runtime from a
 * partial one, and a keyed lock per runtime folder serialises work on it.
 */
#include "launch/java.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <utility>

#include "base/digest.hpp"
#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "launch/keyed_lock.hpp"
#include "net/hosts.hpp"

namespace quillomere {

namespace {

// A "release" file is a few lines; anything far larger is not one.
constexpr std::uint64_t kMaxReleaseFileBytes = 1u << 20;

// The whole piece must be unsigned decimal: empty input, overflow or any trailing character gives
// nothing, so "17ea" is refused rather than read as 17.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Names of a folder's entries in listing order; nothing when it cannot be listed.
std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    (void)for_each_dir_entry(d, [&](const dirent& entry) -> Status {
        names.emplace_back(entry.d_name);
        return {};
    });
    ::closedir(d);
    return names;
}

// The bare name "java" through PATH, as execvp would find it; relative and
// empty entries (the current folder) are passed by, so a "java" lying in
// whatever folder the launcher was started from is never run.
std::optional<fs::path> resolve_in_path(std::string_view name, const std::optional<std::string>& path_var) {
    if (!path_var) return std::nullopt;
    std::string_view rest = *path_var;
    // Entries are split at ':'; the last one has no colon, so npos ends the walk only after it is
    // tried. Example: "/usr/bin::bin" tries /usr/bin/java and passes by the empty and relative
    // "bin".
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(dir) / name;
            // Only a regular file the launcher may execute counts; a folder named java is passed
            // by.
            if (is_regular_file_at(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The release file costs no process start, so the candidate is run only when that file gives
// nothing and a probe is set.
std::optional<std::uint32_t> candidate_version(const fs::path& program, const JavaEnv& env, std::stop_token stop) {
    if (auto v = release_java_version(program)) return v;
    if (!env.probe) return std::nullopt;
    auto printed = env.probe(program, stop);
    if (!printed) return std::nullopt;
    return parse_java_version(lossy_utf8(*printed));
}

}  // namespace

// Only the first quoted string is read, split at '.', '_', '-' and '+'. Legacy "1.8.0_292" starts
// with 1, so its second piece 8 is the version; "17.0.2" gives 17 directly.
std::optional<std::uint32_t> parse_java_version(std::string_view text) {
    auto open = text.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view quoted = text.substr(open + 1, close - open - 1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The loop runs to i == size so the last piece is pushed too; pieces therefore always has an
    // entry, and an empty quote fails in read_u32 instead of indexing an empty vector.
    for (std::size_t i = 0; i <= quoted.size(); ++i) {
        if (i == quoted.size() || quoted[i] == '.' || quoted[i] == '_' || quoted[i] == '-' || quoted[i] == '+') {
            pieces.push_back(quoted.substr(start, i - start));
            start = i + 1;
        }
    }
    auto first = read_u32(pieces[0]);
    if (!first) return std::nullopt;
    if (*first != 1) return first;
    // A bare "1" gives nothing rather than 1.
    if (pieces.size() < 2) return std::nullopt;
    return read_u32(pieces[1]);
}

// The candidate is taken to be home/bin/java, so home is two levels up; a line like
// JAVA_VERSION="17.0.2" is handed whole to parse_java_version, which finds the quoted value.
std::optional<std::uint32_t> release_java_version(const fs::path& candidate) {
    if (!is_regular_file_at(candidate)) return std::nullopt;
    fs::path home = candidate.parent_path().parent_path();
    auto text = read_regular_file_capped(home / "release", kMaxReleaseFileBytes);
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // Files with CRLF line ends are read the same as LF ones.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 13 && line.starts_with("JAVA_VERSION=")) return parse_java_version(line);
    }
    return std::nullopt;
}

// Order matters, because find_java returns the first exact match: explicit path, finished
// downloaded runtimes in plain then bundle layout, JAVA_HOME, the system JVM folders, and a bare
// "java" that find_java resolves through PATH.
std::vector<fs::path> java_candidates(const std::optional<std::string>& explicit_path, const fs::path& runtimes,
                                      const JavaEnv& env) {
    std::vector<fs::path> out;
    if (explicit_path && !explicit_path->empty()) out.emplace_back(*explicit_path);
    // Only runtimes whose download finished: a half-written one would pass
    // the version check and then fail to start the game.
    std::vector<std::string> complete;
    for (auto& name : list_names(runtimes))
        if (path_exists(runtimes / name / kRuntimeCompleteMark)) complete.push_back(std::move(name));
    for (const auto& name : complete) out.push_back(runtimes / name / "bin" / "java");
    for (const auto& name : complete) out.push_back(runtimes / name / "jre.bundle" / "Contents" / "Home" / "bin" / "java");
    // JAVA_HOME is used only when it is valid UTF-8.
    if (env.java_home && is_valid_utf8(*env.java_home)) out.push_back(fs::path(*env.java_home) / "bin" / "java");
    for (const auto& name : list_names(env.system_jvm_dir)) out.push_back(env.system_jvm_dir / name / "bin" / "java");
    out.emplace_back("java");
    return out;
}

// An exact major match returns at once. For required 9 or more, the lowest newer version is kept
// as fallback: required 17 with 21 then 18 gives 18. For required below 9 only an exact match
// counts, and older versions are always skipped.
Result<fs::path> find_java(const std::optional<std::string>& explicit_path, const fs::path& runtimes,
                           std::uint32_t required, const JavaEnv& env, std::stop_token stop) {
    std::optional<fs::path> explicit_candidate;
    if (explicit_path && !explicit_path->empty()) explicit_candidate = fs::path(*explicit_path);
    std::optional<fs::path> best;
    std::uint32_t best_version = 0;
    for (const fs::path& candidate : java_candidates(explicit_path, runtimes, env)) {
        // Checked before each candidate, since probing may start one process per candidate.
        if (stop.stop_requested()) return fail(kCancelled);
        fs::path program = candidate;
        // The bare "java" entry is resolved here and skipped when PATH holds no runnable one.
        if (candidate == "java") {
            auto resolved = resolve_in_path("java", env.path);
            if (!resolved) continue;
            program = std::move(*resolved);
        }
        auto version = candidate_version(program, env, stop);
        if (!version) continue;
        if (*version == required) return program;
        if (required < 9 || *version <= required) continue;
        // A newer explicit path wins at once, ahead of any lower newer version found later.
        if (explicit_candidate && candidate == *explicit_candidate) return program;
        if (!best || *version < best_version) {
            best = program;
            best_version = *version;
        }
    }
    if (best) return *best;
    if (required >= 9)
        return fail("Java " + std::to_string(required) + " or newer not found. Install it or set a Java path in the settings.");
    return fail("Java 8 not found. Install it or set a Java path in the settings.");
}

// A URL passes when parse_https_host yields a host in kMojangFileHosts; both the manifest and
// every runtime file are held to this.
bool is_mojang_url(std::string_view url) {
    auto host = parse_https_host(url);
    return host && host_in(*host, hosts::kMojangFileHosts);
}

// ---- records -------------------------------------------------------------------

Status read_json(const JsonValue& v, RtRef& out) {
    // Each reader opens an object named for its errors and fails at the first missing required
    // field.
    QM_TRY(auto r, ObjectReader::open(v, "struct Ref"));
    QM_TRY_STATUS(r.required("url", out.url));
    QM_TRY_STATUS(r.required("sha1", out.sha1));
    return {};
}

Status read_json(const JsonValue& v, RtPointer& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Pointer"));
    return r.required("manifest", out.manifest);
}

Status read_json(const JsonValue& v, RtRaw& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct RtRaw"));
    QM_TRY_STATUS(r.required("url", out.url));
    QM_TRY_STATUS(r.required("sha1", out.sha1));
    QM_TRY_STATUS(r.required("size", out.size));
    return {};
}

Status read_json(const JsonValue& v, RtDownloads& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct RtDownloads"));
    return r.required("raw", out.raw);
}

Status read_json(const JsonValue& v, RtFile& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct RtFile"));
    QM_TRY_STATUS(r.required("type", out.type));
    QM_TRY_STATUS(r.optional("downloads", out.downloads));
    // downloads and executable may be absent; plan_runtime passes by a file without downloads.
    QM_TRY_STATUS(r.optional("executable", out.executable));
    return {};
}

Status read_json(const JsonValue& v, RtManifest& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct RtManifest"));
    return r.required("files", out.files);
}

Result<RuntimeList> linux_runtimes(const JsonValue& index) {
    // Only the Linux part is read: other platforms' entries do not concern us.
    QM_TRY(auto platforms, ObjectReader::open(index, "a map"));
    QM_TRY(const JsonValue* linux_part, platforms.get(kJavaRuntimePlatform));
    RuntimeList components;
    // Without a Linux part the list stays empty, so download_java_runtime later reports that
    // Mojang has no such runtime.
    if (linux_part) QM_TRY_STATUS(read_json(*linux_part, components));
    return components;
}

// Every relative path goes through safe_join, and any failure there fails the whole plan. A single
// file from a host outside the list likewise fails the plan before anything is downloaded.
Result<RuntimePlan> plan_runtime(const RtManifest& manifest, const fs::path& runtime_dir) {
    RuntimePlan plan;
    for (const auto& [rel, file] : manifest.files) {
        QM_TRY(fs::path path, safe_join(runtime_dir, rel));
        if (file.type == "directory") {
            plan.folders.push_back(std::move(path));
        } else if (file.type == "file") {
            if (!file.downloads) continue;
            const RtRaw& raw = file.downloads->raw;
            if (!is_mojang_url(raw.url)) return fail("runtime file from unexpected host");
            if (file.executable) plan.executables.push_back(path);
            plan.jobs.push_back(DownloadJob{raw.url, std::move(path), raw.size, raw.sha1});
        }
        // Links and other kinds are not created: a link from a manifest could
        // point anywhere on the machine.
    }
    return plan;
}

namespace {

// The first layout present wins: plain bin/java, bin/java.exe, then the bundle layout.
std::optional<fs::path> runtime_java(const fs::path& dir) {
    for (const char* rel : {"bin/java", "bin/java.exe", "jre.bundle/Contents/Home/bin/java"})
        if (path_exists(dir / rel)) return dir / rel;
    return std::nullopt;
}

// An unfinished download may have been cut off anywhere; a file of the right
// size is kept only when its SHA-1 matches too, the others are removed so the
// batch fetches them again.
Status drop_unverified(const std::vector<DownloadJob>& jobs, std::stop_token stop) {
    for (const auto& job : jobs) {
        if (stop.stop_requested()) return fail(kCancelled);
        // A job without a size, or whose file does not match that size, is left to the batch as it
        // stands.
        if (!job.size || !file_is_current(job.dest, job.size, std::nullopt)) continue;
        auto digest = file_sha1(job.dest);
        // The file stays only when a digest was computed, a SHA-1 is known and both agree;
        // otherwise it is removed.
        if (digest && job.sha1 && ascii_iequals(*digest, *job.sha1)) continue;
        QM_TRY_STATUS(remove_file_if_there(job.dest));
    }
    return {};
}

// The mark goes through a temporary file, so it appears whole or not at all; it holds the
// manifest's SHA-1.
Status write_complete_mark(const fs::path& dir, const std::string& manifest_sha1) {
    fs::path mark = dir / kRuntimeCompleteMark;
    fs::path tmp = mark;
    tmp += ".tmp";
    return atomic_write(mark, tmp, manifest_sha1 + "\n");
}

Result<fs::path> download_locked(EventSink& events, const HttpClient& client, const fs::path& dir,
                                 std::stop_token stop, ProgressThrottle* throttle, const RtRef& ref) {
    if (!is_mojang_url(ref.url)) return fail("runtime manifest from unexpected host");
    QM_TRY(std::string body, client.get_text(ref.url, {}, stop));
    // The body is compared with the SHA-1 from the index before parsing, so a changed manifest
    // stops the download.
    if (!ascii_iequals(sha1_hex(body), ref.sha1)) return fail("runtime manifest checksum mismatch");
    QM_TRY(JsonValue json, parse_json(body));
    RtManifest manifest;
    QM_TRY_STATUS(read_json(json, manifest));
    QM_TRY(RuntimePlan plan, plan_runtime(manifest, dir));

    // From here the folder changes: it is no longer a finished runtime until
    // the mark is written again at the end.
    fs::path mark = dir / kRuntimeCompleteMark;
    const bool was_complete = path_exists(mark);
    // Removing the mark first means a run cut off midway leaves the folder unmarked, and the next
    // run goes through drop_unverified.
    if (was_complete) QM_TRY_STATUS(remove_file_if_there(mark));
    for (const auto& folder : plan.folders) QM_TRY_STATUS(create_dirs(folder));
    // A folder that was marked finished skips this check; only an unmarked one may hold cut-off
    // files.
    if (!was_complete) QM_TRY_STATUS(drop_unverified(plan.jobs, stop));

    // The throttled variant is used only when a throttle is given.
    Status batch = throttle ? download_batch(events, *throttle, client, "java", std::move(plan.jobs), 8, stop)
                            : download_batch(events, client, "java", std::move(plan.jobs), 8, stop);
    QM_TRY_STATUS(std::move(batch));
    // Executable bits are set after all files are in place; a failed chmod reports its errno.
    for (const auto& path : plan.executables)
        if (::chmod(path.c_str(), 0755) != 0) return fail(os_error(errno));
    auto java = runtime_java(dir);
    if (!java) return fail("runtime installed but no java binary found");
    // Written last, after the binary check, so any earlier failure leaves the runtime unmarked and
    // java_candidates passes it by.
    QM_TRY_STATUS(write_complete_mark(dir, ref.sha1));
    return *java;
}

}  // namespace

Result<fs::path> download_java_runtime(EventSink& events, const HttpClient& client, const fs::path& root,
                                       std::string_view component, std::stop_token stop,
                                       ProgressThrottle* throttle) {
    // The component becomes a folder name under root/runtimes, so only a safe file name is
    // accepted.
    if (!is_safe_file_name(component)) return fail("bad runtime name");
    const fs::path dir = root / "runtimes" / component;
    bool waited = false;
    // The key uses the absolute path, so two spellings of the same folder share one lock.
    QM_TRY(KeyedLock lock, KeyedLock::acquire("runtime:" + fs::absolute(dir).string(), stop, &waited));
    // Another launch finished this very runtime while we waited.
    if (waited && path_exists(dir / kRuntimeCompleteMark))
        if (auto java = runtime_java(dir)) return *java;

    QM_TRY(JsonValue index, client.get_json(kJavaRuntimeIndexUrl, {}, stop));
    auto runtimes = linux_runtimes(index);
    if (!runtimes) return fail(std::move(runtimes.error()).context("error decoding response body"));
    auto it = runtimes->find(std::string(component));
    // An empty component list is treated like a missing one; otherwise the first entry's manifest
    // is used.
    if (it == runtimes->end() || it->second.empty())
        return fail("Mojang has no runtime " + std::string(component) + " for " + kJavaRuntimePlatform);
    return download_locked(events, client, dir, stop, throttle, it->second.front().manifest);
}

Result<fs::path> ensure_java(EventSink& events, const HttpClient& client, const fs::path& root,
                             const std::optional<std::string>& explicit_path,
                             const std::optional<JavaVersion>& java_version, const JavaEnv& env,
                             std::stop_token stop, ProgressThrottle* throttle) {
    // Without a javaVersion the required major defaults to 8.
    const std::uint32_t required = java_version ? java_version->majorVersion : 8;
    auto found = find_java(explicit_path, root / "runtimes", required, env, stop);
    // A stop or a missing component returns the search's result instead of downloading.
    if (found || stop.stop_requested()) return found;
    if (!java_version || !java_version->component) return found;
    return download_java_runtime(events, client, root, *java_version->component, stop, throttle);
}

JavaProbe java_version_probe(std::chrono::milliseconds limit) {
    // Only a normal exit within the time limit counts. The error-stream tail is returned, since
    // "java -version" prints its version there.
    return [limit](const fs::path& program, std::stop_token stop) -> std::optional<std::string> {
        ProcessSpec spec;
        spec.argv = {program.string(), "-version"};
        // A version line is short; the tail only has to hold it.
        auto run = run_captured(std::move(spec), RunLimits{.timeout = limit, .tail_bytes = 64 * 1024}, stop);
        if (!run || run->end != ProcessRun::End::exited) return std::nullopt;
        return std::move(run->err_tail);
    };
}

// Only the probe, JAVA_HOME and PATH are filled from the process; the other fields keep their
// defaults.
JavaEnv process_java_env(std::chrono::milliseconds probe_limit) {
    JavaEnv env;
    env.probe = java_version_probe(probe_limit);
    env.java_home = process_env("JAVA_HOME");
    env.path = process_env("PATH");
    return env;
}

}  // namespace quillomere
