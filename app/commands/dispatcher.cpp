/*
 * Turns a named call with JSON arguments into exactly one reply on the call's Responder.
 * dispatch_command looks the name up in kTable by binary search. Immediate entries run the handler
 * at once on the calling thread; every other entry goes through spawn_command_task, which posts
 * the call to the App's task pool. Each handler reads its arguments from Args with QM_ARG, so a
 * missing or mistyped key becomes the reply's error before any command code runs, and then calls
 * the matching function in the commands namespace. kTable must stay sorted by name, because
 * find_command depends on that order; a static_assert checks it at compile time.
 */
#include "dispatcher.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "commands.hpp"
#include "instances/instance.hpp"

namespace quillomere {

namespace {

using commands::Join;

// Reads the arguments of one command in table order and calls its handler.
// QM_ARG is QM_TRY with a fresh name per use, so several fit on one line.
#define QM_ARG(decl, expr) QM_TRY_IMPL(QM_CONCAT(qm_arg_, __COUNTER__), decl, expr)

// Marked immediate in kTable, so it runs on the calling thread. An id that fails
// is_valid_instance_id gets an empty array, not an error, so the page just shows no lines. A valid
// id returns the lines held by the log that instance_log gives for that id.
CommandResult get_log(App& app, const Args& a) {
    QM_ARG(auto id, a.text("id"));
    // The check runs before instance_log, so an invalid id never reaches it.
    if (!is_valid_instance_id(id)) return json_reply(nlohmann::json::array());
    return JsonText{lines_json(instance_log(app, id)->lines())};
}

// Uses the same id check as get_log. An invalid id is a silent no-op, answered with null rather
// than an error, so clearing and reading a bad id behave alike.
CommandResult clear_log(App& app, const Args& a) {
    QM_ARG(auto id, a.text("id"));
    if (!is_valid_instance_id(id)) return null_reply();
    instance_log(app, id)->clear();
    return null_reply();
}

// Reads app.pack_cancel under app.pack_cancel_lock. That is the same pair import.cpp wraps as the
// PackSlot of every pack install, so the slot is checked and signalled under that lock. With no
// install in the slot, the command still answers null, so the reply does not say whether anything
// was stopped.
CommandResult cancel_pack_install(App& app, const Args&) {
    std::lock_guard guard(app.pack_cancel_lock);
    if (app.pack_cancel) app.pack_cancel->request_stop();
    return null_reply();
}

// Reads one key as a whole Settings object rather than as a plain value. A missing key and a value
// that settings_from_value rejects both become a.invalid errors for that key. The first carries a
// message naming the command and the key; the second carries the parser's own error text.
Result<Settings> read_settings_arg(const Args& a, std::string_view key) {
    const JsonValue* v = a.find(key);
    if (!v) return fail(a.invalid(key, "command " + a.command() + " missing required key " + std::string(key)));
    auto s = settings_from_value(*v);
    if (!s) return fail(a.invalid(key, s.error().text()));
    // Moves the parsed Settings out of the Result instead of copying it.
    return std::move(*s);
}

namespace c = commands;
using A = const Args&;

// Sorted by name; find_command relies on it.
constexpr std::array kTable = std::to_array<CommandEntry>({
    {"add_files", false, [](App& app, A a) -> CommandResult {
         // The second field is `immediate`. False here, so add_files runs as a pool task.
         // Arguments are read left to right, and each QM_ARG returns on failure, so the first
         // missing or mistyped key is the only one reported.
         QM_ARG(auto id, a.text("id")); QM_ARG(auto paths, a.texts("paths"));
         return c::add_files(app, id, paths); }},
    {"app_version", true, [](App& app, A) { return c::app_version(app); }},
    {"apply_update", false, [](App& app, A) { return c::apply_update(app); }},
    {"cancel_pack_install", true, cancel_pack_install},
    {"check_mod_updates", false, [](App& app, A a) -> CommandResult {
         // A handler with no arguments is just a call; one with arguments declares `->
         // CommandResult`, so that an early return from QM_ARG and the command's own result share
         // one return type.
         QM_ARG(auto id, a.text("id")); return c::check_mod_updates(app, id); }},
    {"check_update", false, [](App& app, A) { return c::check_update(app); }},
    {"clear_instance_icon", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::clear_instance_icon(app, id); }},
    {"clear_log", true, clear_log},
    {"create_instance", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto name, a.text("name")); QM_ARG(auto mc, a.text("mcVersion"));
         QM_ARG(auto loader, a.text("loader"));
         return c::create_instance(app, name, mc, loader); }},
    {"curseforge_pack_versions", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto project, a.text("project")); return c::curseforge_pack_versions(app, project); }},
    {"delete_instance", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::delete_instance(app, id); }},
    {"dismiss_missing", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto name, a.text("name"));
         return c::dismiss_missing(app, id, name); }},
    {"duplicate_instance", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::duplicate_instance(app, id); }},
    {"export_instance", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto format, a.text("format"));
         return c::export_instance(app, id, format); }},
    {"get_log", true, get_log},
    {"get_settings", false, [](App& app, A) { return c::get_settings(app); }},
    {"identify_mods", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::identify_mods(app, id); }},
    {"import_pack_file", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto path, a.text("path")); return c::import_pack_file(app, path); }},
    {"install_content", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto kind, a.text("kind"));
         // opt_text lets "world" be absent, and install_content then gets an empty optional; "id",
         // "kind" and "project" are still required.
         QM_ARG(auto project, a.text("project")); QM_ARG(auto world, a.opt_text("world"));
         return c::install_content(app, id, kind, project, world); }},
    {"install_curseforge_pack", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto project, a.text("project")); QM_ARG(auto version, a.text("version"));
         QM_ARG(auto icon, a.opt_text("icon"));
         return c::install_curseforge_pack(app, project, version, icon); }},
    {"install_mod", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto project, a.text("project"));
         QM_ARG(auto source, a.text("source")); QM_ARG(auto deps, a.flag("deps"));
         return c::install_mod(app, id, project, source, deps); }},
    {"install_modrinth_pack", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto project, a.text("project")); QM_ARG(auto version, a.text("version"));
         QM_ARG(auto icon, a.opt_text("icon"));
         return c::install_modrinth_pack(app, project, version, icon); }},
    {"launch_instance", false, [](App& app, A a) -> CommandResult {
         // a.optional yields std::optional values, which launch_instance passes through. A missing
         // "extra" ends up as false there through value_or.
         QM_ARG(auto id, a.text("id")); QM_ARG(auto join, a.optional<Join>("join"));
         QM_ARG(auto extra, a.optional<bool>("extra"));
         return c::launch_instance(app, id, join, extra); }},
    {"list_accounts", false, [](App& app, A) { return c::list_accounts(app); }},
    {"list_content", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::list_content(app, id); }},
    {"list_instances", false, [](App& app, A) { return c::list_instances(app); }},
    {"list_mods", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::list_mods(app, id); }},
    {"list_screenshots", false, [](App& app, A) { return c::list_screenshots(app); }},
    {"list_worlds", false, [](App& app, A a) -> CommandResult {
         // Unlike most commands, list_worlds takes its id as optional and passes it on unchanged
         // to quillomere::list_worlds.
         QM_ARG(auto id, a.opt_text("id")); return c::list_worlds(app, id); }},
    {"minecraft_versions", false, [](App& app, A) { return c::minecraft_versions(app); }},
    {"mod_dependencies", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto project, a.text("project"));
         QM_ARG(auto source, a.text("source"));
         return c::mod_dependencies(app, id, project, source); }},
    {"modpack_contents", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto source, a.text("source")); QM_ARG(auto project, a.text("project"));
         return c::modpack_contents(app, source, project); }},
    {"modrinth_pack_versions", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto project, a.text("project")); return c::modrinth_pack_versions(app, project); }},
    {"ms_login", false, [](App& app, A) { return c::ms_login(app); }},
    {"open_console", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); return c::open_console(app, id); }},
    {"open_instance_folder", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto folder, a.text("folder"));
         return c::open_instance_folder(app, id, folder); }},
    {"open_url", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto url, a.text("url")); return c::open_url(app, url); }},
    {"pick_image", false, [](App& app, A) { return c::pick_image(app); }},
    {"pick_pack_file", false, [](App& app, A) { return c::pick_pack_file(app); }},
    {"player_info", false, [](App& app, A) { return c::player_info(app); }},
    {"project_details", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto source, a.text("source")); QM_ARG(auto id, a.text("id"));
         return c::project_details(app, source, id); }},
    {"recent_play", false, [](App& app, A a) -> CommandResult {
         // Read as a 64-bit unsigned number, while the search offsets below use u32.
         QM_ARG(auto limit, a.u64("limit")); return c::recent_play(app, limit); }},
    {"refresh_account_skins", false, [](App& app, A) { return c::refresh_account_skins(app); }},
    {"refresh_skin", false, [](App& app, A) { return c::refresh_skin(app); }},
    {"remove_account", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto uuid, a.text("uuid")); return c::remove_account(app, uuid); }},
    {"remove_content", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto kind, a.text("kind"));
         QM_ARG(auto file, a.text("file")); QM_ARG(auto world, a.opt_text("world"));
         return c::remove_content(app, id, kind, file, world); }},
    {"remove_mod", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto file, a.text("file"));
         return c::remove_mod(app, id, file); }},
    {"rename_instance", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto name, a.text("name"));
         return c::rename_instance(app, id, name); }},
    {"restart_app", true, [](App& app, A) { return c::restart_app(app); }},
    {"running_instances", false, [](App& app, A) { return c::running_instances(app); }},
    {"save_settings", false, [](App& app, A a) -> CommandResult {
         // The only entry that reads an argument through a helper rather than an Args accessor,
         // because Settings is parsed from a whole JSON value.
         QM_ARG(auto settings, read_settings_arg(a, "settings"));
         return c::save_settings(app, settings); }},
    {"search_content", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto kind, a.text("kind"));
         QM_ARG(auto query, a.text("query")); QM_ARG(auto offset, a.u32("offset"));
         return c::search_content(app, id, kind, query, offset); }},
    {"search_modpacks", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto source, a.text("source")); QM_ARG(auto query, a.text("query"));
         QM_ARG(auto offset, a.u32("offset"));
         return c::search_modpacks(app, source, query, offset); }},
    {"search_mods", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto query, a.text("query"));
         QM_ARG(auto offset, a.u32("offset")); QM_ARG(auto source, a.text("source"));
         return c::search_mods(app, id, query, offset, source); }},
    {"set_content_group", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto files, a.texts("files"));
         QM_ARG(auto group, a.opt_text("group"));
         return c::set_content_group(app, id, files, group); }},
    {"set_instance_icon", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto path, a.text("path"));
         return c::set_instance_icon(app, id, path); }},
    {"set_instance_memory", false, [](App& app, A a) -> CommandResult {
         // The memory size may be absent; the optional reaches quillomere::set_instance_memory
         // unchanged.
         QM_ARG(auto id, a.text("id")); QM_ARG(auto mb, a.optional<std::uint32_t>("mb"));
         return c::set_instance_memory(app, id, mb); }},
    {"set_instance_sync", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto on, a.flag("on"));
         return c::set_instance_sync(app, id, on); }},
    {"stop_instance", true, [](App& app, A a) -> CommandResult {
         // stop_instance is immediate, so it is answered on the calling thread instead of waiting
         // for a pool task.
         QM_ARG(auto id, a.text("id")); return c::stop_instance(app, id); }},
    {"sync_now", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto direction, a.text("direction"));
         return c::sync_now(app, id, direction); }},
    {"system_memory_mb", true, [](App& app, A) { return c::system_memory_mb(app); }},
    {"toggle_content", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto kind, a.text("kind"));
         QM_ARG(auto file, a.text("file")); QM_ARG(auto world, a.opt_text("world"));
         QM_ARG(auto enabled, a.flag("enabled"));
         return c::toggle_content(app, id, kind, file, world, enabled); }},
    {"toggle_mod", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto file, a.text("file"));
         QM_ARG(auto enabled, a.flag("enabled"));
         return c::toggle_mod(app, id, file, enabled); }},
    {"update_mods", false, [](App& app, A a) -> CommandResult {
         QM_ARG(auto id, a.text("id")); QM_ARG(auto files, a.texts("files"));
         return c::update_mods(app, id, files); }},
    {"version_images", false, [](App& app, A) { return c::version_images(app); }},
});

#undef QM_ARG

// Compares each adjacent pair with strict less-than, so a duplicate name fails as well as a
// misplaced one. For example, "list_mods" < "list_screenshots" holds, but a second "get_log" entry
// makes the comparison false and stops the build.
constexpr bool table_sorted() {
    for (std::size_t i = 1; i < kTable.size(); ++i)
        if (!(kTable[i - 1].name < kTable[i].name)) return false;
    return true;
}
static_assert(table_sorted(), "the command table must stay sorted by name");

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

// lower_bound finds the first entry whose name is not less than `name`, and the equality check
// then rejects a near miss. For example, "get" sorts after "export_instance", so it lands on
// "get_log"; the names differ, so the result is nullptr.
const CommandEntry* find_command(std::string_view name) {
    auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                               [](const CommandEntry& e, std::string_view n) { return e.name < n; });
    // end() is reached when the name sorts after every entry, such as "zzz".
    if (it == kTable.end() || it->name != name) return nullptr;
    return &*it;
}

// True only means the name was found. A handler failure still returns true, and it reaches the
// page as an error reply through Responder::send.
bool dispatch_command(App& app, CommandCall call) {
    const CommandEntry* entry = find_command(call.name);
    if (!entry) {
        call.reply.error("Command " + call.name + " not found");
        return false;
    }
    if (entry->immediate) {
        // Args is built from the call's name and JSON arguments. send delivers the handler's JSON
        // text, or its error text, before this function returns.
        call.reply.send(entry->run(app, Args(call.name, call.args)));
        return true;
    }
    // The whole call moves on, its Responder included, so the answer goes out from the pool task.
    spawn_command_task(app, std::move(call));
    return true;
}

// Looks the name up again, so it can also be called without dispatch_command. An unknown name is
// answered here with the same error text, since this function has no return value to report it.
void spawn_command_task(App& app, CommandCall call) {
    const CommandEntry* entry = find_command(call.name);
    if (!entry) {
        call.reply.error("Command " + call.name + " not found");
        return;
    }
    // std::function needs a copyable callable; the call moves in behind a shared pointer.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    // The task captures app by reference, so the App must outlive every posted task. entry points
    // into the static kTable and stays valid. The shared CommandCall keeps the Responder alive
    // until the task runs. If the posted lambda is destroyed without running, the last shared_ptr
    // releases the call, and the Responder's destructor rejects it with its default text.
    app.services.tasks->post([&app, entry, shared] {
        // Runs on a pool thread; the handler's result is sent from there.
        shared->reply.send(entry->run(app, Args(shared->name, shared->args)));
    });
}

}  // namespace quillomere
