#include "launch/prepare.hpp"

#include <system_error>

#include "base/fsutil.hpp"
#include "game/install.hpp"
#include "game/natives.hpp"
#include "launch/java.hpp"

namespace quillomere {

fs::path natives_dir(const fs::path& root, std::string_view id, unsigned copy) {
    const fs::path dir = instance_dir(root, id);
    return copy == 0 ? dir / "natives" : dir / ("natives-" + std::to_string(copy));
}

namespace {

// A stop reads as itself, whatever a step made of it on the way out.
Status stopped_or(std::stop_token stop, Status status) {
    if (stop.stop_requested()) return fail(kPreparationStopped);
    return status;
}

}  // namespace

Result<Prepared> prepare_game(const Instance& instance, const Settings& settings, const fs::path& root,
                              const HttpClient& client, EventSink& events, unsigned copy, const LoaderSetup& setup,
                              std::stop_token stop) {
    auto step = [&]<class T>(Result<T> r) -> Result<T> {
        if (stop.stop_requested()) return fail(kPreparationStopped);
        return r;
    };

    QM_TRY(std::string launch_id, step(install_loader(instance, settings, root, client, events, setup, stop)));
    Prepared out;
    QM_TRY(out.version, step(load_version_json(root, client, launch_id, stop)));

    out.game_dir = instance_game_dir(root, instance.id);
    QM_TRY_STATUS(stopped_or(stop, create_dirs(out.game_dir)));

    QM_TRY(out.libraries, step(install_game_files(out.game_dir, settings.parallel_downloads, root, client, out.version,
                                                  events, stop, setup.throttle)));

    // Rebuilt at every launch of this copy: what an earlier run left (or a
    // half-filled folder of a stopped one) is removed whatever its state.
    out.natives_dir = natives_dir(root, instance.id, copy);
    std::error_code ignored;
    fs::remove_all(out.natives_dir, ignored);
    QM_TRY_STATUS(stopped_or(stop, create_dirs(out.natives_dir)));
    std::vector<fs::path> archives;
    for (const LibraryFile& lib : out.libraries) {
        if (lib.native) archives.push_back(lib.download.dest);
    }
    QM_TRY_STATUS(stopped_or(stop, extract_natives(archives, out.natives_dir)));

    const std::optional<std::string>& explicit_java = instance.java_path ? instance.java_path : settings.java_path;
    QM_TRY(out.java, step(ensure_java(events, client, root, explicit_java, out.version.javaVersion, setup.java, stop,
                                      setup.throttle)));
    return out;
}

}  // namespace quillomere
