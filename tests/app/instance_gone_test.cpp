// Commands on an instance that another launcher removes while they run.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "base/fsutil.hpp"
#include "image_fixtures.hpp"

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

// Each command waits for the instance's lock, held as another launcher holds
// it (its own open of the lock file), while that launcher removes the instance (its folder moved away as the
// removal does) and lets the lock go: the command answers "instance not
// found: <id>" and nothing at the instance's path comes back.
TEST(InstanceGone, EveryCommandWhoseInstanceGoesMeanwhileSaysSo) {
    TempDir files;
    write_text(files / "new.jar", "jar");
    write_text(files / "icon.png", png_bytes());
    struct Case {
        const char* lock;
        const char* command;
        std::string args;
    };
    const Case cases[] = {
        {kInstanceLockFile, "rename_instance", R"({"id":"box","name":"Neu"})"},
        {kInstanceLockFile, "set_instance_memory", R"({"id":"box","mb":2048})"},
        {kInstanceLockFile, "set_instance_sync", R"({"id":"box","on":false})"},
        {kInstanceLockFile, "clear_instance_icon", R"({"id":"box"})"},
        {kInstanceLockFile, "set_instance_icon", R"({"id":"box","path":")" + (files / "icon.png").string() + R"("})"},
        {kInstanceLockFile, "sync_now", R"({"id":"box","direction":"load"})"},
        {kInstanceLockFile, "open_instance_folder", R"({"id":"box","folder":"mods"})"},
        {kMetadataLockFile, "add_files", R"({"id":"box","paths":[")" + (files / "new.jar").string() + R"("]})"},
        {kMetadataLockFile, "toggle_content", R"({"id":"box","kind":"mod","file":"a.jar","world":null,"enabled":false})"},
        {kMetadataLockFile, "remove_content", R"({"id":"box","kind":"mod","file":"a.jar","world":null})"},
        {kMetadataLockFile, "set_content_group", R"({"id":"box","files":["a.jar"],"group":"G"})"},
    };
    for (const Case& c : cases) {
        AppFixture f;
        ASSERT_TRUE(f.call("create_instance", R"({"name":"Box","mcVersion":"1.20.1","loader":"fabric"})").ok);
        const fs::path folder = fs::canonical(f.dir / "instances/box");
        write_text(folder / "minecraft/mods/a.jar", "a");
        auto holder = FileLock::acquire(folder / c.lock, 0666, "the other launcher's");
        ASSERT_TRUE(holder) << c.command << ": " << holder.error().text();
        auto reply = std::async(std::launch::async, [&] { return f.call(c.command, c.args); });
        while (descriptors_open_on(folder / c.lock) < 2 &&
               reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::yield();
        const fs::path away = f.dir / "instances" / (std::string(kRemovingPrefix) + "box-abc123");
        fs::create_directory(away);
        fs::rename(folder, away / "box");
        *holder = FileLock();
        const Reply r = reply.get();
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.payload, "instance not found: box") << c.command;
        EXPECT_FALSE(fs::exists(folder)) << c.command;
        EXPECT_TRUE(f.processes.started.empty()) << c.command;
    }
}

}  // namespace
}  // namespace quillomere::test
