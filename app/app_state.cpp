#include "app_state.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillomere {

void LogBuffer::append(std::string line) {
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
    while (lines.size() > kMaxLines) lines.pop_front();
}

std::chrono::steady_clock::time_point login_valid_until(std::chrono::steady_clock::time_point now,
                                                        std::chrono::seconds lifetime) {
    using std::chrono::seconds;
    seconds d = std::min(lifetime, seconds(86400));
    if (d < seconds(600)) return now;
    return now + d - seconds(600);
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

namespace {

// Reaps the child so it does not linger as a zombie; its status is not read.
void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

Status ProcessSpawner::spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("nothing to start");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error(rc));
    reap_later(pid);
    return {};
}

Status ProcessSpawner::start_inheriting(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error(rc));
    reap_later(pid);
    return {};
}

}  // namespace quillomere
