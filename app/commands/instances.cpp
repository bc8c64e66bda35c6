// Instances, their worlds, recently played entries and shared game options.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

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

CommandResult export_instance(App&, const std::string&, const std::string&) {
    return not_available("export_instance");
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

CommandResult sync_now(App&, const std::string&, const std::string&) {
    return not_available("sync_now");
}

CommandResult list_worlds(App&, const std::optional<std::string>&) {
    return not_available("list_worlds");
}

CommandResult recent_play(App&, std::uint64_t) {
    return not_available("recent_play");
}

}  // namespace quillomere::commands
