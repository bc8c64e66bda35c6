// The handlers of every command, one file per family (see README.md).
//
// The dispatcher (dispatcher.cpp) reads each command's arguments in the order
// of its table and calls the handler below with them; a handler gives the
// reply's JSON value or an error. Handlers of task commands run on a pool
// thread and may block; handlers of immediate commands run on the
// user-interface thread and must return at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "base/json.hpp"
#include "catalogues/modpacks.hpp"
#include "reply.hpp"

namespace quillomere::commands {

// The CurseForge access from the current settings; the settings lock is
// held only while it is computed, never across a request.
CfAccess cf_access(App& app);

// Runs a command on the instance `id`: when the instance was there as it
// began and has gone when it fails (removed meanwhile, here or by another
// launcher), the error is "instance not found: <id>", whichever step met the
// missing folder first.
CommandResult on_instance(App& app, std::string_view id, const std::function<CommandResult()>& run);

// The quick-join target of a launch.
struct Join {
    std::string kind;  // "world" or "server"
    std::string target;
};
Status read_json(const JsonValue& value, Join& out);

// ---- settings.cpp --------------------------------------------------------------
CommandResult get_settings(App& app);
CommandResult save_settings(App& app, const Settings& settings);

// ---- shell.cpp: facts about the launcher and two desktop services -------------------
CommandResult app_version(App& app);                          // immediate
CommandResult system_memory_mb(App& app);                     // immediate
CommandResult open_url(App& app, const std::string& url);
CommandResult pick_image(App& app);

// ---- instances.cpp: instances, their worlds, recent play and shared options ----------
CommandResult list_instances(App& app);
CommandResult create_instance(App& app, const std::string& name, const std::string& mc_version,
                              const std::string& loader);
CommandResult rename_instance(App& app, const std::string& id, const std::string& name);
CommandResult delete_instance(App& app, const std::string& id);
CommandResult duplicate_instance(App& app, const std::string& id);
CommandResult export_instance(App& app, const std::string& id, const std::string& format);
CommandResult set_instance_icon(App& app, const std::string& id, const std::string& path);
CommandResult clear_instance_icon(App& app, const std::string& id);
CommandResult set_instance_memory(App& app, const std::string& id, std::optional<std::uint32_t> mb);
CommandResult set_instance_sync(App& app, const std::string& id, bool on);
CommandResult open_instance_folder(App& app, const std::string& id, const std::string& folder);
CommandResult sync_now(App& app, const std::string& id, const std::string& direction);
CommandResult list_worlds(App& app, const std::optional<std::string>& id);
CommandResult recent_play(App& app, std::uint64_t limit);

// ---- screenshots.cpp ---------------------------------------------------------------
CommandResult list_screenshots(App& app);

// ---- versions.cpp: game versions and their pictures -------------------------------------
CommandResult minecraft_versions(App& app);
CommandResult version_images(App& app);

// ---- launch.cpp: starting, stopping and watching games ----------------------------------
CommandResult launch_instance(App& app, const std::string& id, const std::optional<Join>& join,
                              std::optional<bool> extra);
CommandResult stop_instance(App& app, const std::string& id);  // immediate
CommandResult running_instances(App& app);
CommandResult open_console(App& app, const std::string& id);

// ---- accounts.cpp: Microsoft accounts and skins -------------------------------------------
CommandResult list_accounts(App& app);
CommandResult ms_login(App& app);
CommandResult player_info(App& app);
CommandResult refresh_skin(App& app);
CommandResult refresh_account_skins(App& app);
CommandResult remove_account(App& app, const std::string& uuid);

// ---- discover.cpp: catalogue search and project details -----------------------------------
CommandResult search_modpacks(App& app, const std::string& source, const std::string& query, std::uint32_t offset);
CommandResult project_details(App& app, const std::string& source, const std::string& id);
CommandResult modrinth_pack_versions(App& app, const std::string& project);
CommandResult curseforge_pack_versions(App& app, const std::string& project);

// ---- content.cpp: content of an instance -----------------------------------------------------
CommandResult add_files(App& app, const std::string& id, const std::vector<std::string>& paths);
CommandResult list_content(App& app, const std::string& id);
CommandResult toggle_content(App& app, const std::string& id, const std::string& kind, const std::string& file,
                             const std::optional<std::string>& world, bool enabled);
CommandResult remove_content(App& app, const std::string& id, const std::string& kind, const std::string& file,
                             const std::optional<std::string>& world);
CommandResult set_content_group(App& app, const std::string& id, const std::vector<std::string>& files,
                                const std::optional<std::string>& group);
CommandResult dismiss_missing(App& app, const std::string& id, const std::string& name);
CommandResult search_content(App& app, const std::string& id, const std::string& kind, const std::string& query,
                             std::uint32_t offset);
CommandResult install_content(App& app, const std::string& id, const std::string& kind,
                              const std::string& project, const std::optional<std::string>& world);

// ---- mods.cpp: mods of an instance -------------------------------------------------------------
CommandResult list_mods(App& app, const std::string& id);
CommandResult toggle_mod(App& app, const std::string& id, const std::string& file, bool enabled);
CommandResult remove_mod(App& app, const std::string& id, const std::string& file);
CommandResult check_mod_updates(App& app, const std::string& id);
CommandResult update_mods(App& app, const std::string& id, const std::vector<std::string>& files);
CommandResult identify_mods(App& app, const std::string& id);
CommandResult search_mods(App& app, const std::string& id, const std::string& query, std::uint32_t offset,
                          const std::string& source);
CommandResult mod_dependencies(App& app, const std::string& id, const std::string& project,
                               const std::string& source);
CommandResult install_mod(App& app, const std::string& id, const std::string& project, const std::string& source,
                          bool deps);

// ---- import.cpp: modpacks ----------------------------------------------------------------------
CommandResult install_modrinth_pack(App& app, const std::string& project, const std::string& version,
                                    const std::optional<std::string>& icon);
CommandResult install_curseforge_pack(App& app, const std::string& project, const std::string& version,
                                      const std::optional<std::string>& icon);
CommandResult import_pack_file(App& app, const std::string& path);
CommandResult modpack_contents(App& app, const std::string& source, const std::string& project);
CommandResult pick_pack_file(App& app);

// ---- update.cpp: self-update and restart -------------------------------------------------------
CommandResult check_update(App& app);
CommandResult apply_update(App& app);
CommandResult restart_app(App& app);  // immediate

}  // namespace quillomere::commands
