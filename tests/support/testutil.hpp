// Small helpers every test uses: temporary folders, file writing, real data.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    fs::path path_;
};

void write_text(const fs::path& path, std::string_view text);
// A plain record "instances/<id>/instance.json" (a Fabric instance of
// 1.20.1, named by its id), so that an instance's locks find it there.
void write_instance_record(const fs::path& root, std::string_view id);
std::string read_text(const fs::path& path);

// Names of a folder's entries in the order the file system lists them.
std::vector<std::string> listing_order(const fs::path& dir);

// The error text of a failed result, or "(no error)" when it succeeded.
template <class R>
std::string error_text(const R& result) {
    return result ? std::string("(no error)") : result.error().text();
}

// Runs `fn` on a thread of its own whose file-permission checks apply as
// to any user: the capabilities that let root override them (reading,
// writing and searching any file, acting as any file's owner) are dropped
// from that thread alone. A test of a read-only folder then sees
// "Permission denied" also when it runs as root.
void run_with_file_permissions(const std::function<void()>& fn);

// ../shared/realdata beside the project, or an empty path when it is absent.
fs::path realdata_dir();

}  // namespace quillomere::test

// Skips the current test when the real-data folder is missing.
#define QM_REQUIRE_REALDATA()                                                        \
    do {                                                                             \
        if (::quillomere::test::realdata_dir().empty())                               \
            GTEST_SKIP() << "real data folder ../shared/realdata is absent";           \
    } while (0)
