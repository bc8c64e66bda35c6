// Modpacks: installs from the catalogues, imports from files, pack contents.
// The three installs run inside the one pack-install frame around the App's
// slot; cancel_pack_install (dispatcher.cpp) signals it.
#include "commands.hpp"

#include "packs/pack_contents.hpp"
#include "packs/pack_frame.hpp"
#include "packs/pack_install.hpp"

namespace quillomere::commands {

namespace {

// Bundles what a pack operation needs. Settings are read through a lambda that calls
// app.settings_copy(), so each read gets a copy. modpack_contents leaves `created` null and passes
// a default stop token, which has no stop source, so that lookup cannot be cancelled.
PackEnv pack_env(App& app, std::stop_token stop, CreatedInstances* created = nullptr) {
    return PackEnv{app.root, app.client, app, std::move(stop), [&app] { return app.settings_copy(); }, created};
}

// The same lock and cancel slot that cancel_pack_install reads, built fresh for each install.
PackSlot pack_slot(App& app) { return PackSlot{app.pack_cancel_lock, app.pack_cancel}; }

// Shared by the CurseForge and file installs, whose PackResult carries the instance and a manual
// list. The Modrinth install gets only an Instance and replies with instance_compact instead.
CommandResult pack_reply(Result<PackResult> result) {
    if (!result) return fail(std::move(result.error()));
    return JsonText{serialize_pack_result(result->instance, result->manual)};
}

}  // namespace

CommandResult install_modrinth_pack(App& app, const std::string& project, const std::string& version,
                                    const std::optional<std::string>& icon) {
    // The frame passes in the stop token and the CreatedInstances record; the install receives
    // both through its PackEnv.
    QM_TRY(Instance instance,
           run_pack_frame<Instance>(pack_slot(app), app.root, [&](std::stop_token stop, CreatedInstances& created) {
               return quillomere::install_modrinth_pack(pack_env(app, stop, &created), project, version, icon);
           }));
    return JsonText{instance_compact(instance)};
}

CommandResult install_curseforge_pack(App& app, const std::string& project, const std::string& version,
                                      const std::optional<std::string>& icon) {
    return pack_reply(run_pack_frame<PackResult>(
        pack_slot(app), app.root, [&](std::stop_token stop, CreatedInstances& created) {
            return quillomere::install_curseforge_pack(pack_env(app, stop, &created), project, version, icon);
        }));
}

CommandResult import_pack_file(App& app, const std::string& path) {
    return pack_reply(run_pack_frame<PackResult>(
        pack_slot(app), app.root, [&](std::stop_token stop, CreatedInstances& created) {
            return quillomere::import_pack_file(pack_env(app, stop, &created), path);
        }));
}

CommandResult modpack_contents(App& app, const std::string& source, const std::string& project) {
    QM_TRY(auto entries, quillomere::modpack_contents(pack_env(app, {}), source, project));
    return JsonText{serialize_pack_entries(entries)};
}

CommandResult pick_pack_file(App& app) {
    // Offers .mrpack and .zip files. Closing the dialog without a choice replies null, not an
    // error, so cancelling is not a failure.
    auto chosen = app.services.dialogs->open_file({{"Modpack", {"mrpack", "zip"}}});
    if (!chosen) return null_reply();
    return json_reply(nlohmann::json(*chosen));
}

}  // namespace quillomere::commands
