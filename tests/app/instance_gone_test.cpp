// Commands on an instance that another launcher removes while they run.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "base/digest.hpp"
#include "base/fsutil.hpp"
#include "catalogue_fixtures.hpp"
#include "image_fixtures.hpp"
#include "mock_https.hpp"

namespace quillomere::test {
namespace {

// How many descriptors of this process are open on `file`: beside the
// test's own, one of a command that has opened an instance's lock file and
// now waits for its lock.
int descriptors_open_on(const fs::path& file) {
    int count = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        count += fs::read_symlink(fd.path(), link_ec) == file;
    }
    return count;
}

// The catalogue the fetching commands of the table reach: "A" a mod, "P" a
// resource pack, an update of the mod "a.jar" (content "a") and that mod
// known by its hash.
void serve_catalogue(MockHttps& mock) {
    auto file_of = [](const std::string& name, const std::string& bytes) {
        fx::J file = fx::modrinth_file(name);
        file["url"] = "https://cdn.modrinth.com/data/X/" + name;
        file["size"] = bytes.size();
        file["hashes"]["sha1"] = sha1_hex(bytes);
        return file;
    };
    auto version_of = [](const std::string& project, const fx::J& file) {
        fx::J version = fx::with(fx::modrinth_version("v2"), "project_id", project);
        version["dependencies"] = fx::J::array();
        version["files"] = fx::array({file});
        return version;
    };
    const std::pair<std::string, std::string> projects[] = {{"A", "A.jar"}, {"P", "p.zip"}};
    for (const auto& [project, file] : projects) {
        const fx::J f = file_of(file, file + " bytes");
        mock.serve(fx::kModrinth + "/project/" + project + "/version", fx::json_reply(fx::array({version_of(project, f)})));
        mock.serve(fx::kModrinth + "/project/" + project, fx::json_reply(fx::modrinth_project(project)));
        mock.serve(f["url"], {.body = file + " bytes"});
    }
    const fx::J update = file_of("a-2.jar", "a two");
    mock.serve(update["url"], {.body = "a two"});
    mock.serve(fx::kModrinth + "/version_files/update", fx::json_reply(fx::J{{sha1_hex("a"), version_of("A", update)}}));
    mock.serve(fx::kModrinth + "/version_files", fx::json_reply(fx::J{{sha1_hex("a"), version_of("A", update)}}));
    mock.serve(fx::kModrinth + "/projects", fx::json_reply(fx::array({fx::modrinth_project("A")})));
}

// Each command is held where it waits for another launcher: at the
// instance's lock (held as that launcher holds it, its own open of the lock
// file) or in the file dialog. Meanwhile the instance is removed (its folder
// moved away as the removal does), then the command goes on: it answers
// "instance not found: <id>" and nothing at the instance's path comes back,
// nor when the command is called once more.
// The fetching commands meet the lock after their downloads (install_mod at
// its first step, where it makes the mods folder).
TEST(InstanceGone, EveryCommandWhoseInstanceGoesMeanwhileSaysSo) {
    TempDir files;
    write_text(files / "new.jar", "jar");
    write_text(files / "icon.png", png_bytes());
    MockHttps mock;
    serve_catalogue(mock);
    enum class Held { record_lock, metadata_lock, dialog };
    struct Case {
        Held held;
        const char* command;
        std::string args;
    };
    const Case cases[] = {
        {Held::record_lock, "rename_instance", R"({"id":"box","name":"Neu"})"},
        {Held::record_lock, "set_instance_memory", R"({"id":"box","mb":2048})"},
        {Held::record_lock, "set_instance_sync", R"({"id":"box","on":false})"},
        {Held::record_lock, "clear_instance_icon", R"({"id":"box"})"},
        {Held::record_lock, "set_instance_icon", R"({"id":"box","path":")" + (files / "icon.png").string() + R"("})"},
        {Held::record_lock, "sync_now", R"({"id":"box","direction":"load"})"},
        {Held::record_lock, "sync_now", R"({"id":"box","direction":"save"})"},
        {Held::record_lock, "open_instance_folder", R"({"id":"box","folder":"mods"})"},
        {Held::metadata_lock, "add_files", R"({"id":"box","paths":[")" + (files / "new.jar").string() + R"("]})"},
        {Held::metadata_lock, "toggle_content", R"({"id":"box","kind":"mod","file":"a.jar","world":null,"enabled":false})"},
        {Held::metadata_lock, "remove_content", R"({"id":"box","kind":"mod","file":"a.jar","world":null})"},
        {Held::metadata_lock, "set_content_group", R"({"id":"box","files":["a.jar"],"group":"G"})"},
        {Held::metadata_lock, "set_content_group", R"({"id":"box","files":["a.jar"],"group":null})"},
        {Held::metadata_lock, "toggle_mod", R"({"id":"box","file":"a.jar","enabled":false})"},
        {Held::metadata_lock, "remove_mod", R"({"id":"box","file":"a.jar"})"},
        {Held::metadata_lock, "dismiss_missing", R"({"id":"box","name":"m.jar"})"},
        {Held::metadata_lock, "install_mod", R"({"id":"box","project":"A","source":"modrinth","deps":false})"},
        {Held::metadata_lock, "install_content", R"({"id":"box","kind":"resourcepack","project":"P","world":null})"},
        {Held::metadata_lock, "update_mods", R"({"id":"box","files":["a.jar"]})"},
        {Held::metadata_lock, "identify_mods", R"({"id":"box"})"},
        {Held::dialog, "export_instance", R"({"id":"box","format":"zip"})"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.command) + " " + c.args;
        AppFixture f(mock.client());
        ASSERT_TRUE(f.call("create_instance", R"({"name":"Box","mcVersion":"1.20.1","loader":"fabric"})").ok);
        const fs::path folder = fs::canonical(f.dir / "instances/box");
        write_text(folder / "minecraft/mods/a.jar", "a");
        write_text(folder / "missing.json", R"([{"name":"m.jar","project_id":5,"folder":"mods"}])");
        std::optional<FileLock> holder;
        auto dialog_open = std::make_shared<std::atomic<bool>>(false);
        auto dialog_gate = std::make_shared<Gate>();
        if (c.held == Held::dialog) {
            f.dialogs.answers.push_back((files / "out.zip").string());
            f.dialogs.on_ask = [dialog_open, dialog_gate] {
                *dialog_open = true;
                dialog_gate->wait();
            };
        } else {
            const char* lock = c.held == Held::record_lock ? kInstanceLockFile : kMetadataLockFile;
            auto held = FileLock::acquire(folder / lock, 0666, "the other launcher's");
            ASSERT_TRUE(held) << what << ": " << held.error().text();
            holder.emplace(std::move(*held));
        }
        auto waiting = [&] {
            if (c.held == Held::dialog) return dialog_open->load();
            return descriptors_open_on(folder / (c.held == Held::record_lock ? kInstanceLockFile : kMetadataLockFile)) >= 2;
        };
        auto reply = std::async(std::launch::async, [&] { return f.call(c.command, c.args); });
        while (!waiting() && reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::yield();
        const fs::path away = f.dir / "instances" / (std::string(kRemovingPrefix) + "box-abc123");
        fs::create_directory(away);
        fs::rename(folder, away / "box");
        holder.reset();
        dialog_gate->open();
        const CommandReply r = reply.get();
        EXPECT_FALSE(r.ok) << what;
        EXPECT_EQ(r.payload, "instance not found: box") << what;
        EXPECT_FALSE(fs::exists(folder)) << what;
        EXPECT_FALSE(fs::exists(files / "out.zip")) << what;
        EXPECT_TRUE(f.processes.started.empty()) << what;
        // Called again, now on a removed instance: nothing comes back either.
        f.call(c.command, c.args);
        EXPECT_FALSE(fs::exists(folder)) << what << ", called again";
    }
}

}  // namespace
}  // namespace quillomere::test
