// Instances, their worlds, recently played entries and shared game options.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"
#include "instance.hpp"
#include "modrinth.hpp"
#include "recent.hpp"
#include "sync.hpp"
#include "transfer.hpp"

namespace quillomere::commands {

CommandResult list_instances(App&) {
    return not_available("list_instances");
}

CommandResult create_instance(App&, const std::string&, const std::string&, const std::string&) {
    return not_available("create_instance");
}

CommandResult rename_instance(App&, const std::string&, const std::string&) {
    return not_available("rename_instance");
}

CommandResult delete_instance(App&, const std::string&) {
    return not_available("delete_instance");
}

CommandResult duplicate_instance(App&, const std::string&) {
    return not_available("duplicate_instance");
}

CommandResult export_instance(App& app, const std::string& id, const std::string& format) {
    const auto kind = parse_export_format(format);
    if (!kind) return fail("unknown format");
    QM_TRY(auto instance, load_instance(app.root, id));
    if (!app.services.dialogs) return fail("no file dialog available");
    const std::string extension(export_extension(*kind));
    auto chosen = app.services.dialogs->save_file(export_default_name(instance.name, *kind),
                                                  {{std::string(export_filter_name(*kind)), {extension}}});
    if (!chosen) return null_reply();
    const HttpClient& client = app.client;
    QM_TRY_STATUS(export_to_file(app.root, id, *kind, *chosen, [&client](const std::vector<std::string>& hashes) {
        return modrinth_version_files(client, hashes);
    }));
    return json_reply(nlohmann::json(*chosen));
}

CommandResult set_instance_icon(App&, const std::string&, const std::string&) {
    return not_available("set_instance_icon");
}

CommandResult clear_instance_icon(App&, const std::string&) {
    return not_available("clear_instance_icon");
}

CommandResult set_instance_memory(App&, const std::string&, std::optional<std::uint32_t>) {
    return not_available("set_instance_memory");
}

CommandResult set_instance_sync(App&, const std::string&, bool) {
    return not_available("set_instance_sync");
}

CommandResult open_instance_folder(App&, const std::string&, const std::string&) {
    return not_available("open_instance_folder");
}

CommandResult sync_now(App& app, const std::string& id, const std::string& direction) {
    QM_TRY(auto instance, load_instance(app.root, id));
    Result<std::vector<std::string>> names = direction == "save"   ? save_shared_options(app.root, instance)
                                             : direction == "load" ? load_shared_options(app.root, instance)
                                                                   : fail("unknown direction");
    if (!names) return fail(std::move(names.error()));
    return json_reply(nlohmann::json(*names));
}

CommandResult list_worlds(App&, const std::optional<std::string>&) {
    return not_available("list_worlds");
}

CommandResult recent_play(App& app, std::uint64_t limit) {
    QM_TRY(auto entries, quillomere::recent_play(app.root, limit));
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const RecentEntry& entry : entries) reply.push_back(recent_entry_json(entry));
    return json_reply(reply);
}

}  // namespace quillomere::commands
