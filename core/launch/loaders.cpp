/*
 * Turns an instance's loader choice into a version id the game can start. The loader version comes
 * from the instance or is looked up in the Fabric or Quilt meta list, the Forge promotions or the
 * NeoForge version list. Fabric and Quilt profiles are fetched as JSON and written into the
 * versions folder, while Forge and NeoForge run their installer jar with a Java that suits the
 * vanilla version. Both install paths hold a KeyedLock named after the version folder, and both
 * return the id without work when its version file is already there.
 */
#include "launch/loaders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "game/install.hpp"
#include "game/versions.hpp"
#include "launch/keyed_lock.hpp"
#include "net/download.hpp"

namespace quillomere {

namespace {

// Percent-encodes one path segment. Version texts are safe file names, which
// may still hold "?", "#", "%" or a space: written raw, those would change
// which request is made.
std::string path_segment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '+';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each byte becomes two hex digits, high half first: "?" (0x3F) becomes "%3F" and a
            // space becomes "%20". "+" and "~" stay plain.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

const char* loader_list_base(Loader loader) {
    // Only Fabric and Quilt call this; any loader other than quilt gets the Fabric base.
    return loader == Loader::quilt ? kQuiltLoaderBase : kFabricLoaderBase;
}

std::string lock_key(const fs::path& root, const std::string& id) {
    // The same version folder gives the same key for the profile path and the installer path, so
    // the two kinds of install exclude each other on one id.
    return "loader:" + fs::absolute(root / "versions" / id).string();
}

}  // namespace

Status read_json(const JsonValue& v, LoaderVer& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct LoaderVer"));
    QM_TRY_STATUS(r.required("version", out.version));
    QM_TRY_STATUS(r.optional("stable", out.stable));
    return {};
}

Status read_json(const JsonValue& v, LoaderEntry& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Entry"));
    return r.required("loader", out.loader);
}

std::optional<std::string> choose_loader_version(const std::vector<LoaderEntry>& entries) {
    // The first stable entry wins. Failing that, the first entry in list order; an empty list
    // gives nothing.
    for (const auto& e : entries)
        if (e.loader.stable) return e.loader.version;
    if (entries.empty()) return std::nullopt;
    return entries.front().loader.version;
}

std::optional<std::string> forge_promoted_version(const JsonValue& promotions, std::string_view mc) {
    const JsonValue* promos = promotions.is_object() ? promotions.find("promos") : nullptr;
    if (!promos || !promos->is_object()) return std::nullopt;
    // The recommended build is preferred: for mc "1.20.1" the key "1.20.1-recommended" is tried
    // before "1.20.1-latest". A key whose value is not a string is passed over.
    for (const char* kind : {"-recommended", "-latest"}) {
        const JsonValue* v = promos->find(std::string(mc) + kind);
        if (v && v->as_string()) return *v->as_string();
    }
    return std::nullopt;
}

std::optional<std::string> neoforge_version_for(const std::vector<std::string>& versions, std::string_view mc) {
    // NeoForge numbers drop the leading "1.": mc "1.20.4" gives prefix "20.4.", and "1.21" with no
    // second dot gives "21.0.".
    if (!mc.starts_with("1.")) return std::nullopt;
    std::string_view rest = mc.substr(2);
    auto dot = rest.find('.');
    std::string_view a = rest.substr(0, dot);
    std::string_view b = "0";
    if (dot != std::string_view::npos) {
        b = rest.substr(dot + 1);
        b = b.substr(0, b.find('.'));
    }
    auto digits = [](std::string_view s) {
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    // A part with other characters gives nothing: "1.20-pre1" yields a = "20-pre1".
    if (!digits(a) || !digits(b)) return std::nullopt;
    const std::string prefix = std::string(a) + "." + std::string(b) + ".";
    const std::string* last = nullptr;
    const std::string* last_release = nullptr;
    // The last match in list order is taken, and one without "-" is preferred. With "20.4.80-beta"
    // and "20.4.79" listed, "20.4.79" is chosen.
    for (const auto& v : versions) {
        if (!v.starts_with(prefix)) continue;
        last = &v;
        if (v.find('-') == std::string::npos) last_release = &v;
    }
    if (last_release) return *last_release;
    if (last) return *last;
    return std::nullopt;
}

Result<std::string> latest_loader_version(const HttpClient& client, std::string_view mc, Loader loader,
                                          std::stop_token stop) {
    // mc must be a safe file name before it is put into a URL; it is also percent-encoded below.
    if (!is_safe_file_name(mc)) return fail("bad mc version");
    switch (loader) {
    case Loader::fabric:
    case Loader::quilt: {
        QM_TRY(std::string body, client.get_text(std::string(loader_list_base(loader)) + "/" + path_segment(mc), {}, stop));
        QM_TRY(JsonValue json, parse_json(body));
        std::vector<LoaderEntry> entries;
        // A body that is not a list of entries fails here with the JSON reader's error.
        QM_TRY_STATUS(read_json(json, entries));
        auto chosen = choose_loader_version(entries);
        if (!chosen) return fail("no loader version for this Minecraft version");
        return *chosen;
    }
    case Loader::forge: {
        QM_TRY(JsonValue json, client.get_json(kForgePromotionsUrl, {}, stop));
        auto chosen = forge_promoted_version(json, mc);
        if (!chosen) return fail("no Forge version for this Minecraft version");
        return *chosen;
    }
    case Loader::neoforge: {
        QM_TRY(JsonValue json, client.get_json(kNeoForgeVersionsUrl, {}, stop));
        const JsonValue* list = json.is_object() ? json.find("versions") : nullptr;
        if (!list || !list->is_array()) return fail("bad NeoForge version list");
        std::vector<std::string> versions;
        for (const auto& item : *list->as_array())
            if (item.as_string()) versions.push_back(*item.as_string());
        auto chosen = neoforge_version_for(versions, mc);
        if (!chosen) return fail("no NeoForge version for this Minecraft version");
        return *chosen;
    }
    // vanilla has no loader version to look up and falls through to the failure below.
    case Loader::vanilla:
        break;
    }
    return fail("not a profile-json loader");
}

std::string installer_url(Loader loader, std::string_view mc, std::string_view v) {
    // NeoForge names its installer by the loader version alone. Forge joins both: mc "1.20.1" and
    // v "47.2.0" give ".../forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar".
    if (loader == Loader::neoforge) {
        std::string ver = path_segment(v);
        return "https://maven.neoforged.net/releases/net/neoforged/neoforge/" + ver + "/neoforge-" + ver +
               "-installer.jar";
    }
    std::string both = path_segment(mc) + "-" + path_segment(v);
    return "https://maven.minecraftforge.net/net/minecraftforge/forge/" + both + "/forge-" + both + "-installer.jar";
}

std::optional<std::string> installer_sha1_word(std::string_view body) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t start = 0;
    while (start < body.size() && space(body[start])) ++start;
    std::size_t end = start;
    while (end < body.size() && !space(body[end])) ++end;
    std::string_view word = body.substr(start, end - start);
    if (!is_sha1_hex(word)) return std::nullopt;
    return std::string(word);
}

std::string output_tail(std::string_view output, std::size_t count) {
    std::string text = lossy_utf8(output);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A "\r" is stripped only before a "\n". A trailing newline adds no empty line, because
        // the loop ends once rest is empty.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // Example: "a\r\nb\nc" with count 2 gives "b | c"; with fewer lines than count, all of them
    // are kept.
    std::size_t from = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) out += " | ";
        out += lines[i];
    }
    return out;
}

namespace {

Result<std::string> install_profile(const Instance& instance, const std::string& v, const fs::path& root,
                                    const HttpClient& client, std::stop_token stop) {
    const std::string& mc = instance.mc_version;
    if (!is_safe_file_name(mc) || !is_safe_file_name(v)) return fail("bad version string");
    // The version id is guessed from the loader name, v and mc, so an installed profile is found
    // without a network request.
    const std::string composed = std::string(loader_name(instance.loader)) + "-loader-" + v + "-" + mc;
    QM_TRY(fs::path composed_file, version_json_path(root, composed));
    if (is_regular_file_at(composed_file)) return composed;

    std::string url = std::string(loader_list_base(instance.loader)) + "/" + path_segment(mc) + "/" +
                      path_segment(v) + "/profile/json";
    QM_TRY(std::string body, client.get_text(url, {}, stop));
    std::string text = lossy_utf8(body);
    QM_TRY(JsonValue json, parse_json(text));
    // The id written to disk is the one the profile names itself, not the guessed one. It must be
    // a safe file name because it names the file.
    const JsonValue* id_value = json.is_object() ? json.find("id") : nullptr;
    if (!id_value || !id_value->as_string()) return fail("profile without id");
    const std::string id = *id_value->as_string();
    if (!is_safe_file_name(id)) return fail("bad profile id");

    // The lock keeps two launches from writing the same version file at the same time.
    // atomic_write goes through a temporary file beside it.
    QM_TRY(KeyedLock lock, KeyedLock::acquire(lock_key(root, id), stop));
    QM_TRY(fs::path file, version_json_path(root, id));
    QM_TRY_STATUS(atomic_write(file, json_tmp_path(file), text, {.create_parents = true}));
    return id;
}

// Written before an installer run, because the installers refuse to work
// without it; an existing file is never touched, whatever it holds.
Status ensure_launcher_profiles(const fs::path& root) {
    const fs::path path = root / "launcher_profiles.json";
    // O_EXCL makes creation fail when the file exists, so an existing file is left untouched.
    // O_NOFOLLOW keeps a symlink at that name from being followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return fail(os_error(errno));
    }
    // The descriptor is closed whether or not the write succeeded, and the write's status is
    // returned.
    Status written = write_all(fd, R"({"profiles":{}})");
    ::close(fd);
    return written;
}

// Runs the installer once, killed at its deadline or when the launch is
// abandoned. A run that does not end well removes the version file it may
// have written: the next launch would otherwise take a half-done install for
// a finished one and never run the installer again. (A version file present
// before the run ends the step earlier, so any file here is this run's.)
Status run_installer(const fs::path& java, const fs::path& installer, const fs::path& root,
                     const fs::path& version_file, const LoaderSetup& setup, std::stop_token stop) {
    ProcessSpec spec;
    spec.argv = {java.string(), "-jar", installer.string(), "--installClient", root.string()};
    spec.dir = root;
    SystemProcesses system;
    // Tests can pass their own Processes through setup. Without one, the system runner on this
    // stack is used.
    Processes& processes = setup.processes ? *setup.processes : system;
    auto run = processes.run(spec, RunLimits{.timeout = setup.timing.installer_deadline}, stop);
    if (!run) return fail(std::move(run.error()).context("failed to run loader installer"));
    std::error_code ec;
    // Success needs a clean exit and the version file present. symlink_status makes even a
    // dangling link count as present.
    if (run->end == ProcessRun::End::exited && run->status.success() && fs::exists(fs::symlink_status(version_file, ec)))
        return {};
    // rmdir removes the version folder only when it is empty, so other files in it survive.
    if (::unlink(version_file.c_str()) == 0) ::rmdir(version_file.parent_path().c_str());
    switch (run->end) {
    case ProcessRun::End::timed_out:
        return fail("loader installer timed out");
    case ProcessRun::End::stopped:
        return fail(kCancelled);
    case ProcessRun::End::exited:
        break;
    }
    return fail("loader installer failed: " + output_tail(run->out_tail));
}

Result<std::string> install_with_installer(const Instance& instance, const Settings& settings, const std::string& v,
                                           const fs::path& root, const HttpClient& client, EventSink& events,
                                           const LoaderSetup& setup, std::stop_token stop) {
    const std::string& mc = instance.mc_version;
    QM_TRY(VersionJson vanilla, load_version_json(root, client, mc, stop));
    // The instance's Java path wins over the settings' one.
    const std::optional<std::string>& explicit_java = instance.java_path ? instance.java_path : settings.java_path;
    // The installer runs with a Java that satisfies the vanilla version's requirement, downloading
    // a runtime when none fits.
    QM_TRY(fs::path java, ensure_java(events, client, root, explicit_java, vanilla.javaVersion, setup.java, stop,
                                      setup.throttle));

    // Slashes and backslashes are refused as well, since both words become part of the id, a file
    // name and the installer's URL.
    auto plain = [](std::string_view s) {
        return is_safe_file_name(s) && s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos;
    };
    if (!plain(mc) || !plain(v)) return fail("bad version string");
    const std::string id = instance.loader == Loader::neoforge ? "neoforge-" + v : mc + "-forge-" + v;
    QM_TRY(fs::path version_file, version_json_path(root, id));

    QM_TRY(KeyedLock lock, KeyedLock::acquire(lock_key(root, id), stop));
    // The check is made under the lock. A launch that waited for another's install finds its
    // version file and returns without running the installer again.
    if (path_exists(version_file)) return id;

    const std::string url = installer_url(instance.loader, mc, v);
    const fs::path installer = root / "cache" / ("installer-" + id + ".jar");
    // The installer's SHA-1 comes from the ".sha1" file beside it on the same host. The download
    // below is then checked against it.
    QM_TRY(std::string sha1_body, client.get_text(url + ".sha1", {}, stop));
    auto sha1 = installer_sha1_word(lossy_utf8(sha1_body));
    if (!sha1) return fail("installer checksum missing");
    QM_TRY_STATUS(download_file(client, DownloadJob{url, installer, std::nullopt, *sha1}, stop));
    QM_TRY_STATUS(ensure_launcher_profiles(root));
    QM_TRY_STATUS(run_installer(java, installer, root, version_file, setup, stop));
    return id;
}

}  // namespace

Result<std::string> install_loader(const Instance& instance, const Settings& settings, const fs::path& root,
                                   const HttpClient& client, EventSink& events, const LoaderSetup& setup,
                                   std::stop_token stop) {
    // vanilla needs no install; its version id is the Minecraft version itself.
    if (instance.loader == Loader::vanilla) return instance.mc_version;
    std::string v;
    if (instance.loader_version) {
        v = *instance.loader_version;
    } else {
        // Without a pinned loader version, the currently listed one is used, so the result can
        // change between launches.
        QM_TRY(v, latest_loader_version(client, instance.mc_version, instance.loader, stop));
    }
    if (instance.loader == Loader::fabric || instance.loader == Loader::quilt)
        return install_profile(instance, v, root, client, stop);
    return install_with_installer(instance, settings, v, root, client, events, setup, stop);
}

}  // namespace quillomere
