// The content of an instance: mods, resource packs, shader packs, data packs.
#include "commands.hpp"
#include "content/content.hpp"
#include "content/content_install.hpp"
#include "content/dropped.hpp"
#include "content/groups.hpp"
#include "content/missing.hpp"

namespace quillomere::commands {

CommandResult add_files(App& app, const std::string& id, const std::vector<std::string>& paths) {
    // Wrapped in on_instance so that a failure after the instance was removed meanwhile becomes
    // "instance not found: <id>".
    return on_instance(app, id, [&]() -> CommandResult {
        // The quillomere:: qualification selects the library function rather than this handler of
        // the same name.
        QM_TRY(auto result, quillomere::add_files(app.root, id, paths));
        // The reply is JSON text already serialized by add_files_compact, not a JSON value.
        return JsonText{add_files_compact(result)};
    });
}

CommandResult list_content(App& app, const std::string& id) {
    // Not wrapped in on_instance, so any error about a missing instance passes through as the
    // library gives it.
    QM_TRY(auto rows, quillomere::list_content(app.root, id));
    return JsonText{content_list_compact(rows)};
}

CommandResult toggle_content(App& app, const std::string& id, const std::string& kind, const std::string& file,
                             const std::optional<std::string>& world, bool enabled) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::toggle_content(app.root, id, kind, file, world, enabled));
        // Success carries no data; the reply is a JSON null.
        return null_reply();
    });
}

CommandResult remove_content(App& app, const std::string& id, const std::string& kind, const std::string& file,
                             const std::optional<std::string>& world) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::remove_content(app.root, id, kind, file, world));
        return null_reply();
    });
}

CommandResult set_content_group(App& app, const std::string& id, const std::vector<std::string>& files,
                                const std::optional<std::string>& group) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::set_content_group(app.root, id, files, group));
        return null_reply();
    });
}

CommandResult dismiss_missing(App& app, const std::string& id, const std::string& name) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY_STATUS(quillomere::dismiss_missing(app.root, id, name));
        return null_reply();
    });
}

CommandResult search_content(App& app, const std::string& id, const std::string& kind, const std::string& query,
                             std::uint32_t offset) {
    // Catalogue requests go through the App's HTTP client; the hits are serialized to JSON text
    // for the reply.
    QM_TRY(auto hits, quillomere::search_content(app.client, app.root, id, kind, query, offset));
    return JsonText{serialize_search_hits(hits)};
}

CommandResult install_content(App& app, const std::string& id, const std::string& kind, const std::string& project,
                              const std::optional<std::string>& world) {
    // The library already returns the reply as JSON text; it is moved into JsonText without
    // further parsing.
    QM_TRY(auto reply, quillomere::install_content(app.client, app.root, id, kind, project, world));
    return JsonText{std::move(reply)};
}

}  // namespace quillomere::commands
