// The shell's own small commands: the version, the machine's memory, opening
// a web link and choosing an image file.
#include "app_info.hpp"
#include "commands.hpp"
#include "base/fsutil.hpp"
#include "base/settings.hpp"
#include "net/hosts.hpp"

namespace quillomere::commands {

CommandResult app_version(App&) {
    return json_reply(nlohmann::json(kAppVersion));
}

CommandResult system_memory_mb(App&) {
    auto text = read_file("/proc/meminfo");
    return json_reply(nlohmann::json(text ? parse_meminfo_total_mb(*text) : 0));
}

CommandResult open_url(App& app, const std::string& url) {
    if (!open_url_allowed(url)) return fail("only https links can be opened");
    QM_TRY_STATUS(app.services.processes->open_detached({"xdg-open", url}));
    return null_reply();
}

CommandResult pick_image(App& app) {
    auto chosen = app.services.dialogs->open_file({{"Bild", {"png", "jpg", "jpeg", "webp"}}});
    if (!chosen) return null_reply();
    return json_reply(nlohmann::json(*chosen));
}

}  // namespace quillomere::commands
