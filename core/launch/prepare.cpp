#include "launch/prepare.hpp"

#include <system_error>

#include "base/fsutil.hpp"
#include "base/process.hpp"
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
template <class T>
Result<T> stopped_or(std::stop_token stop, Result<T> result) {
    if (stop.stop_requested()) return fail(kPreparationStopped);
    return result;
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

    // Folders and files go into the instance only under its lock while its
    // record is there, so a removal meanwhile is never undone. The game
    // files an old version wants inside the game folder ("resources") are
    // written through a handle of the folder made here: they never land in
    // another folder that took the path since.
    out.game_dir = instance_game_dir(root, instance.id);
    UniqueFd game_folder;
    {
        QM_TRY(auto guard, stopped_or(stop, lock_instance(root, instance.id)));
        QM_TRY_STATUS(stopped_or(stop, create_dirs(out.game_dir)));
        QM_TRY(game_folder, hold_folder(out.game_dir));
    }
    const fs::path game_files_dir = held_folder_path(game_folder);

    QM_TRY(out.libraries, step(install_game_files(game_files_dir, settings.parallel_downloads, root, client,
                                                  out.version, events, stop, setup.throttle)));

    // Rebuilt at every launch of this copy: what an earlier run left (or a
    // half-filled folder of a stopped one) is removed whatever its state.
    out.natives_dir = natives_dir(root, instance.id, copy);
    {
        QM_TRY(auto guard, stopped_or(stop, lock_instance(root, instance.id)));
        std::error_code ignored;
        fs::remove_all(out.natives_dir, ignored);
        QM_TRY_STATUS(stopped_or(stop, create_dirs(out.natives_dir)));
        std::vector<fs::path> archives;
        for (const LibraryFile& lib : out.libraries) {
            if (lib.native) archives.push_back(lib.download.dest);
        }
        QM_TRY_STATUS(stopped_or(stop, extract_natives(archives, out.natives_dir)));
    }

    const std::optional<std::string>& explicit_java = instance.java_path ? instance.java_path : settings.java_path;
    QM_TRY(out.java, step(ensure_java(events, client, root, explicit_java, out.version.javaVersion, setup.java, stop,
                                      setup.throttle)));
    return out;
}

}  // namespace quillomere
