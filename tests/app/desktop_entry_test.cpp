// The desktop entry and icon written when the launcher runs as an AppImage.
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <thread>

#include "desktop_entry.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

constexpr const char* kIcon = "\x89PNG icon bytes";

// Wraps the map in an EnvGetter for the code under test. The lambda captures the map by value, so
// the getter stays valid after the argument is gone. An unknown name gives nullopt, which is not
// the same as a present but empty value (see the "empty APPIMAGE" case).
EnvGetter env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Both paths are relative and are joined onto whichever data base a case expects.
const char* kEntry = "applications/de.pimvaro.quillomere.desktop";
const char* kIconFile = "icons/hicolor/256x256/apps/de.pimvaro.quillomere.png";

// The expected text: the AppImage path is wrapped in double quotes in Exec, so its space survives,
// while the icon path is written unquoted.
TEST(DesktopEntry, TheNineLines) {
    EXPECT_EQ(desktop_entry_text("/opt/Quillo mere.AppImage", "/h/.local/share/icons/x.png"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quillomere Launcher\n"
              "Comment=Minecraft launcher with modpacks\n"
              "Exec=\"/opt/Quillo mere.AppImage\"\n"
              "Icon=/h/.local/share/icons/x.png\n"
              "StartupWMClass=de.pimvaro.quillomere\n"
              "Categories=Game;\n"
              "Terminal=false\n");
}

TEST(DesktopEntry, WritesUnderTheRightBaseOrNothing) {
    TempDir dir;
    const std::string home = (dir / "home").string();
    const std::string xdg = (dir / "xdg").string();
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::optional<std::string> base;  // nothing written when absent
    };
    // In each case, base is where the entry and icon must appear, or nullopt when nothing may be
    // created. A relative XDG_DATA_HOME such as "rel" falls back to HOME + "/.local/share".
    // "unsafe base" has no HOME to fall back to, so the result there is nothing at all.
    const Case cases[] = {
        {"no APPIMAGE", {{"HOME", home}}, std::nullopt},
        {"empty APPIMAGE", {{"APPIMAGE", ""}, {"HOME", home}}, std::nullopt},
        {"relative APPIMAGE", {{"APPIMAGE", "q.AppImage"}, {"HOME", home}}, std::nullopt},
        {"absolute XDG_DATA_HOME", {{"APPIMAGE", "/a/q.AppImage"}, {"HOME", home}, {"XDG_DATA_HOME", xdg}}, xdg},
        {"relative XDG_DATA_HOME", {{"APPIMAGE", "/a/q.AppImage"}, {"HOME", home}, {"XDG_DATA_HOME", "rel"}},
         home + "/.local/share"},
        {"no HOME, no XDG", {{"APPIMAGE", "/a/q.AppImage"}}, std::nullopt},
        {"dollar", {{"APPIMAGE", "/a/$q.AppImage"}, {"HOME", home}}, std::nullopt},
        {"percent", {{"APPIMAGE", "/a/%q.AppImage"}, {"HOME", home}}, std::nullopt},
        {"backquote", {{"APPIMAGE", "/a/`q`.AppImage"}, {"HOME", home}}, std::nullopt},
        {"backslash", {{"APPIMAGE", "/a/\\q.AppImage"}, {"HOME", home}}, std::nullopt},
        {"quote", {{"APPIMAGE", "/a/\"q.AppImage"}, {"HOME", home}}, std::nullopt},
        {"tab", {{"APPIMAGE", "/a/\tq.AppImage"}, {"HOME", home}}, std::nullopt},
        {"C1 control", {{"APPIMAGE", "/a/\xc2\x85q.AppImage"}, {"HOME", home}}, std::nullopt},
        {"not UTF-8", {{"APPIMAGE", "/a/\xffq.AppImage"}, {"HOME", home}}, std::nullopt},
        {"unsafe base", {{"APPIMAGE", "/a/q.AppImage"}, {"XDG_DATA_HOME", xdg + "/$x"}}, std::nullopt},
        {"accented", {{"APPIMAGE", "/a/Spiele/Quillomère.AppImage"}, {"HOME", home}}, home + "/.local/share"},
    };
    for (const auto& c : cases) {
        // Both roots are cleared before each case, so the check below sees only what this call
        // created.
        fs::remove_all(dir / "home");
        fs::remove_all(dir / "xdg");
        install_desktop_entry(kIcon, env_of(c.env));
        // Even an empty directory under either root counts as a write.
        bool any = fs::exists(dir / "home") || fs::exists(dir / "xdg");
        if (!c.base) {
            EXPECT_FALSE(any) << c.what;
            continue;
        }
        fs::path base(*c.base);
        ASSERT_TRUE(fs::exists(base / kEntry)) << c.what;
        EXPECT_EQ(read_text(base / kIconFile), kIcon) << c.what;
        // Every case that has a base sets APPIMAGE, so at() finds it here.
        EXPECT_EQ(read_text(base / kEntry), desktop_entry_text(c.env.at("APPIMAGE"), (base / kIconFile).string()))
            << c.what;
    }
}

TEST(DesktopEntry, RewritesOnlyWhatDiffers) {
    TempDir dir;
    auto env = env_of({{"APPIMAGE", "/opt/q.AppImage"}, {"XDG_DATA_HOME", dir.path().string()}});
    install_desktop_entry(kIcon, env);
    // Both files are backdated by an hour, so any rewrite shows up as a changed timestamp.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(dir / kEntry, old);
    fs::last_write_time(dir / kIconFile, old);

    install_desktop_entry(kIcon, env);  // nothing changed: nothing written
    EXPECT_EQ(fs::last_write_time(dir / kEntry), old);
    EXPECT_EQ(fs::last_write_time(dir / kIconFile), old);

    write_text(dir / kIconFile, "edited by hand");
    write_text(dir / kEntry, "[Desktop Entry]\nName=Mine\n");
    // The icon gets its old time back, so the rewrite that follows can only be triggered by the
    // changed contents.
    fs::last_write_time(dir / kIconFile, old);
    install_desktop_entry(kIcon, env);
    EXPECT_EQ(read_text(dir / kIconFile), kIcon);
    EXPECT_EQ(read_text(dir / kEntry), desktop_entry_text("/opt/q.AppImage", (dir / kIconFile).string()));

    // The AppImage moved: a new Exec line, the icon stays untouched.
    fs::last_write_time(dir / kIconFile, old);
    // Same base, new APPIMAGE: only the entry's text differs from what is on disk.
    install_desktop_entry(kIcon, env_of({{"APPIMAGE", "/new/q.AppImage"}, {"XDG_DATA_HOME", dir.path().string()}}));
    EXPECT_NE(read_text(dir / kEntry).find("Exec=\"/new/q.AppImage\"\n"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(dir / kIconFile), old);
}

// Something other than a file at either path is skipped silently: the other
// file is still written and start-up goes on (no exception, no wait).
TEST(DesktopEntry, FolderOrPipeInThePlaceOfAFileIsSkipped) {
    // fifo chooses whether a named pipe or a directory occupies the path.
    struct Case {
        const char* what;
        const char* path;
        bool fifo;
    };
    const Case cases[] = {
        {"folder at the entry", kEntry, false},
        {"folder at the icon", kIconFile, false},
        {"pipe at the entry", kEntry, true},
        {"pipe at the icon", kIconFile, true},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so an obstacle left by an earlier case cannot
        // interfere.
        TempDir dir;
        if (c.fifo) {
            // mkfifo does not create parent directories, so they are made first.
            fs::create_directories((dir / c.path).parent_path());
            ASSERT_EQ(::mkfifo((dir / c.path).c_str(), 0644), 0) << c.what;
        } else {
            // The whole path, last part included, becomes a directory.
            fs::create_directories(dir / c.path);
        }
        auto env = env_of({{"APPIMAGE", "/opt/q.AppImage"}, {"XDG_DATA_HOME", dir.path().string()}});
        EXPECT_NO_THROW(install_desktop_entry(kIcon, env)) << c.what;
        // Compares by contents through string_view; this yields whichever of the two paths the
        // case did not block.
        const char* other = std::string_view(c.path) == kEntry ? kIconFile : kEntry;
        EXPECT_TRUE(fs::is_regular_file(dir / other)) << c.what;
        // The obstacle is left where it is, neither replaced nor removed.
        EXPECT_FALSE(fs::is_regular_file(dir / c.path)) << c.what;
    }
}

}  // namespace
}  // namespace quillomere::test
