#include "app_state.hpp"

namespace quillomere {

void LogBuffer::append(std::string line) {
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
    while (lines.size() > kMaxLines) lines.pop_front();
}

App::App(fs::path root_dir, HttpClient http, std::shared_ptr<PresenceState> presence_state, Settings loaded,
         AppServices svc)
    : root(std::move(root_dir)), client(std::move(http)), presence(std::move(presence_state)), services(svc) {
    settings.value = std::move(loaded);
}

Settings App::settings_copy() {
    std::lock_guard guard(settings.lock);
    return clone_settings(settings.value);
}

void App::emit(std::string_view event, const EventPayload& payload) {
    if (EventSink* out = outlet_.load()) out->emit(event, payload);
}

std::shared_ptr<LogBuffer> instance_log(App& app, const std::string& id) {
    std::lock_guard guard(app.logs_lock);
    auto& slot = app.logs[id];
    if (!slot) slot = std::make_shared<LogBuffer>();
    return slot;
}

std::string window_exists_text(const std::string& label) {
    return "a window with label `" + label + "` already exists";
}

}  // namespace quillomere
