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

void stop_running(App& app, const std::string& id) {
    std::lock_guard guard(app.running_lock);
    const std::string extra_prefix = id + "#";
    for (auto& [key, stop] : app.running) {
        if (key == id || key.starts_with(extra_prefix)) stop.request_stop();
    }
}

std::vector<std::string> running_main_ids(App& app) {
    std::lock_guard guard(app.running_lock);
    std::vector<std::string> ids;
    for (const auto& [key, stop] : app.running) {
        if (key.find('#') == std::string::npos) ids.push_back(key);
    }
    return ids;
}

std::string window_exists_text(const std::string& label) {
    return "a window with label `" + label + "` already exists";
}

}  // namespace quillomere
