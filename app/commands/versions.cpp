// Game versions and their pictures.
#include "commands.hpp"
#include "game/versions.hpp"
#include "game/version_images.hpp"

namespace quillomere::commands {

// The manifest is fetched first; the settings lock is taken afterwards and
// only to copy the three switches, so a slow fetch never blocks a save.
CommandResult minecraft_versions(App& app) {
    QM_TRY(Manifest manifest, fetch_version_manifest(app.client));
    VersionListFilter filter;
    {
        std::lock_guard guard(app.settings.lock);
        filter.show_snapshots = app.settings.value.show_snapshots;
        filter.show_experimental = app.settings.value.show_experimental;
        filter.show_april_fools = app.settings.value.show_april_fools;
    }
    return json_reply(list_versions(manifest, filter));
}

CommandResult version_images(App& app) {
    QM_TRY(nlohmann::json pairs, fetch_version_images(app.client));
    return json_reply(pairs);
}

}  // namespace quillomere::commands
