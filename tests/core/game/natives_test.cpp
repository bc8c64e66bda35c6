// Extraction of native libraries from jars built inside the tests.
#include "game/natives.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <string>

#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;
using test::ZipBuilder;
using test::ZipFixtureEntry;

// Collects every entry under dir, folders as well as files, as paths relative to dir. A stray
// subfolder left by extraction would therefore show up in the result. A set makes the comparisons
// independent of directory order.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().lexically_relative(dir).string());
    return out;
}

// The expected set shows the kept names: those ending exactly in .so, .dll, .dylib or .jnilib,
// case-sensitive. Each is written under its base name only. Dropped: the directory entry lib.so/,
// anything starting with META-INF (even META-INFO.so, with no slash), libfoo.so.1, libfoo.SO and
// libfoo.txt. The bare name .so is kept.
TEST(ExtractNatives, KeepsOnlyNativeLibrariesFlattened) {
    TempDir tmp;
    fs::create_directories(tmp / "natives");
    ZipBuilder()
        .add_dir("lib.so/")
        .add("META-INF/versions/9/libm.so", "m")
        .add("META-INFO.so", "i")
        .add("a.so", "a")
        .add("x/libfoo.so", "foo")
        .add("libbar.dll", "bar")
        .add("x/y/libbaz.dylib", "baz")
        .add("libqux.jnilib", "qux")
        .add("libfoo.so.1", "no")
        .add("libfoo.SO", "no")
        .add("libfoo.txt", "no")
        .add(".so", "three bytes are enough")
        .add("org/lwjgl/Library.class", "class")
        .write(tmp / "n.jar");
    // The target folder is created first; the call writes into an existing folder.
    ASSERT_TRUE(extract_natives({tmp / "n.jar"}, tmp / "natives"));
    EXPECT_EQ(files_in(tmp / "natives"),
              (std::set<std::string>{".so", "a.so", "libfoo.so", "libbar.dll", "libbaz.dylib", "libqux.jnilib"}));
    // The content check proves a file two folders deep in the jar was copied, not just named, into
    // the flat target.
    EXPECT_EQ(read_text(tmp / "natives" / "libbaz.dylib"), "baz");
}

// An empty jar list succeeds and writes nothing, even directly into the temp folder itself.
TEST(ExtractNatives, EmptyListLeavesTheFolderEmpty) {
    TempDir tmp;
    ASSERT_TRUE(extract_natives({}, tmp.path()));
    EXPECT_TRUE(files_in(tmp.path()).empty());
}

// Flattening makes a/libx.so and b/libx.so collide on libx.so. Jars are handled in list order, so
// the second jar's copy overwrites the first.
TEST(ExtractNatives, LaterJarWins) {
    TempDir tmp;
    fs::create_directories(tmp / "n");
    ZipBuilder().add("a/libx.so", "first").write(tmp / "1.jar");
    ZipBuilder().add("b/libx.so", "second").write(tmp / "2.jar");
    ASSERT_TRUE(extract_natives({tmp / "1.jar", tmp / "2.jar"}, tmp / "n"));
    EXPECT_EQ(read_text(tmp / "n" / "libx.so"), "second");
}

TEST(ExtractNatives, Failures) {
    struct Case {
        const char* what;
        ZipFixtureEntry entry;
        std::string error;
        std::set<std::string> left;  // what stays in the folder
        bool fifo_at_target = false;
    };
    // A stored checksum of 1 cannot match the payload, so reading the entry fails its checksum
    // check.
    ZipFixtureEntry crc{"libx.so", "payload"};
    crc.crc = 1;
    // The payload is 1 << 20 = 1,048,576 bytes, but the header claims 10; extraction must refuse
    // rather than trust the declared size.
    ZipFixtureEntry bomb{"libbomb.so", std::string(1 << 20, 'a')};
    bomb.declared_size = 10;
    const Case cases[] = {
        {"backslash climbs out", {"d/..\\x.so", "x"}, "unsafe path: ../x.so", {}},
        {"backslash into a missing folder", {"sub\\libx.so", "x"}, "No such file or directory (os error 2)", {}},
        {"wrong CRC", crc, "Invalid checksum", {"libx.so"}},
        {"larger than declared", bomb, "entry libbomb.so is larger than its declared size", {"libbomb.so"}},
        // A pipe at the target is neither waited for nor written.
        {"pipe at the target", {"libx.so", "x"}, "No such device or address (os error 6)", {"libx.so"}, true},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        fs::create_directories(tmp / "n");
        // A named pipe is created at the exact target path before extraction. It is listed in left
        // because extraction leaves it in place.
        if (c.fifo_at_target) ASSERT_EQ(::mkfifo((tmp / "n/libx.so").c_str(), 0600), 0);
        ZipBuilder().add(c.entry).write(tmp / "a.jar");
        ZipBuilder().add("liblater.so", "x").write(tmp / "b.jar");
        // The bad jar is listed first so the second jar would only be reached if the error were
        // ignored.
        auto st = extract_natives({tmp / "a.jar", tmp / "b.jar"}, tmp / "n");
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().text(), c.error) << c.what;
        EXPECT_EQ(files_in(tmp / "n"), c.left) << c.what;
    }
}

// Unlike the forward-slash folders in other tests, a backslash in the name is not flattened away.
// With sub already present, the file lands in n/sub/libx.so. The Failures table shows the same
// name failing when sub is missing.
TEST(ExtractNatives, BackslashNameGoesIntoAnExistingSubfolder) {
    TempDir tmp;
    fs::create_directories(tmp / "n" / "sub");
    ZipBuilder().add("sub\\libx.so", "x").write(tmp / "a.jar");
    ASSERT_TRUE(extract_natives({tmp / "a.jar"}, tmp / "n"));
    EXPECT_EQ(read_text(tmp / "n" / "sub" / "libx.so"), "x");
}

// The jars are opened in order: a.jar is fully extracted, the missing jar ends the call with the
// OS error, and c.jar is never read.
TEST(ExtractNatives, MissingJarStopsBeforeLaterJars) {
    TempDir tmp;
    fs::create_directories(tmp / "n");
    ZipBuilder().add("liba.so", "a").write(tmp / "a.jar");
    ZipBuilder().add("libc.so", "c").write(tmp / "c.jar");
    auto st = extract_natives({tmp / "a.jar", tmp / "missing.jar", tmp / "c.jar"}, tmp / "n");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "No such file or directory (os error 2)");
    EXPECT_EQ(files_in(tmp / "n"), std::set<std::string>{"liba.so"});
}

}  // namespace
}  // namespace quillomere
