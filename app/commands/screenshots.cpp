// Screenshots of all instances.
#include "commands.hpp"
#include "instances/screenshots.hpp"

namespace quillomere::commands {

CommandResult list_screenshots(App& app) {
    QM_TRY(auto shots, quillomere::list_screenshots(app.root));
    return JsonText{screenshots_compact(shots)};
}

}  // namespace quillomere::commands
