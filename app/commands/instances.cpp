// Instances, their worlds, recently played entries and shared game options.
#include "commands.hpp"
#include "instances/instance.hpp"
#include "catalogues/modrinth.hpp"
#include "instances/recent.hpp"
#include "instances/shared_options.hpp"
#include "launch/loaders.hpp"
#include "packs/export.hpp"
#include "instances/worlds.hpp"

namespace quillomere::commands {

// ordered_json keeps each object's keys in the order instance_json inserts them, and the array
// keeps the order load_instances returns.
CommandResult list_instances(App& app) {
    QM_TRY(auto instances, load_instances(app.root));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const Instance& instance : instances) reply.push_back(instance_json(instance));
    return json_reply(reply);
}

CommandResult create_instance(App& app, const std::string& name, const std::string& mc_version,
                              const std::string& loader) {
    QM_TRY(auto instance, quillomere::create_instance(app.root, name, mc_version, loader));
    return json_reply(instance_json(instance));
}

// Runs inside on_instance, like most per-instance commands here. delete_instance calls
// remove_instance directly, without that wrapper.
CommandResult rename_instance(App& app, const std::string& id, const std::string& name) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::rename_instance(app.root, id, name));
        return null_reply();
    });
}

CommandResult delete_instance(App& app, const std::string& id) {
    QM_TRY_STATUS(remove_instance(app.root, id));
    return null_reply();
}

CommandResult duplicate_instance(App& app, const std::string& id) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY(auto copy, quillomere::duplicate_instance(app.root, id));
        return json_reply(instance_json(copy));
    });
}

// Steps run in order, each able to end the command. An unknown format fails before anything is
// loaded. The instance is loaded only for its name, which seeds the default file name. A missing
// dialog service is an error, and a cancelled save dialog replies null. Only then does
// export_to_file write, and the reply is the chosen path.
CommandResult export_instance(App& app, const std::string& id, const std::string& format) {
    return on_instance(app, id, [&]() -> CommandResult {
        const auto kind = parse_export_format(format);
        if (!kind) return fail("unknown format");
        QM_TRY(auto instance, load_instance(app.root, id));
        // Checked before save_file is called through the pointer.
        if (!app.services.dialogs) return fail("no file dialog available");
        const std::string extension(export_extension(*kind));
        auto chosen = app.services.dialogs->save_file(export_default_name(instance.name, *kind),
                                                      {{std::string(export_filter_name(*kind)), {extension}}});
        if (!chosen) return null_reply();
        // Both lookup lambdas capture this reference, so the client must stay valid for as long as
        // export_to_file may call them.
        const HttpClient& client = app.client;
        QM_TRY_STATUS(export_to_file(
            app.root, id, *kind, *chosen,
            [&client](const std::vector<std::string>& hashes) { return modrinth_version_files(client, hashes); },
            [&client](const Instance& i) { return latest_loader_version(client, i.mc_version, i.loader); }));
        return json_reply(nlohmann::json(*chosen));
    });
}

CommandResult set_instance_icon(App& app, const std::string& id, const std::string& path) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::set_instance_icon(app.root, id, path));
        return null_reply();
    });
}

CommandResult clear_instance_icon(App& app, const std::string& id) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::clear_instance_icon(app.root, id));
        return null_reply();
    });
}

CommandResult set_instance_memory(App& app, const std::string& id, std::optional<std::uint32_t> mb) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::set_instance_memory(app.root, id, mb));
        return null_reply();
    });
}

CommandResult set_instance_sync(App& app, const std::string& id, bool on) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::set_instance_sync(app.root, id, on));
        return null_reply();
    });
}

CommandResult open_instance_folder(App& app, const std::string& id, const std::string& folder) {
    return on_instance(app, id, [&]() -> CommandResult {
        // prepare_instance_folder resolves the named folder of the instance; a failure ends the
        // command before anything is opened.
        QM_TRY(fs::path dir, prepare_instance_folder(app.root, id, folder));
        // The path goes to the opener as its one argument; no shell sees it.
        QM_TRY_STATUS(app.services.processes->open_detached({"xdg-open", dir.string()}));
        return null_reply();
    });
}

// Only "save" and "load" are accepted. The conditional runs just the chosen branch, so any other
// direction fails with "unknown direction" and touches no options. Success replies with the
// returned names as a JSON array of strings.
CommandResult sync_now(App& app, const std::string& id, const std::string& direction) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY(auto instance, load_instance(app.root, id));
        Result<std::vector<std::string>> names = direction == "save"   ? save_shared_options(app.root, instance)
                                                 : direction == "load" ? load_shared_options(app.root, instance)
                                                                       : fail("unknown direction");
        if (!names) return fail(std::move(names.error()));
        return json_reply(nlohmann::json(*names));
    });
}

// With no id, quillomere::list_worlds receives an empty optional.
CommandResult list_worlds(App& app, const std::optional<std::string>& id) {
    QM_TRY(auto worlds, quillomere::list_worlds(app.root, id));
    return JsonText{worlds_compact(worlds)};
}

// The limit goes to quillomere::recent_play unchanged, and the reply keeps the order of the
// entries returned.
CommandResult recent_play(App& app, std::uint64_t limit) {
    QM_TRY(auto entries, quillomere::recent_play(app.root, limit));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const RecentEntry& entry : entries) reply.push_back(recent_entry_json(entry));
    return json_reply(reply);
}

}  // namespace quillomere::commands
