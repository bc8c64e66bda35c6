/*
 * Implements the test helpers. TempDir makes a unique folder with mkdtemp and removes it whole.
 * The text functions write and read files in binary mode, creating parent folders on write.
 * run_with_file_permissions runs a callback on a thread stripped of the capabilities that let root
 * bypass file permissions.
 */
#include "testutil.hpp"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace quillomere::test {

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "qm-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the final name is read back from templ; a failure
    // throws.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped because permissions() follows them and would change targets outside
        // the folder. Every error goes into ec and is ignored, so the destructor does not throw.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void write_instance_record(const fs::path& root, std::string_view id) {
    const std::string name(id);
    // The id is inserted unescaped, so it must hold no quotes or backslashes for the JSON to
    // parse.
    write_text(root / "instances" / name / "instance.json",
               "{\"id\":\"" + name + "\",\"name\":\"" + name +
                   "\",\"mc_version\":\"1.20.1\",\"loader\":\"fabric\",\"created\":0}");
}

void write_text(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // An existing file is truncated; failures to open or write are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A missing file gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A missing or unreadable folder gives an empty list; entries are not sorted.
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

fs::path realdata_dir() {
    fs::path dir = QM_REALDATA_DIR;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
    return {};
}

void run_with_file_permissions(const std::function<void()>& fn) {
    // The lambda captures fn by reference, which stays valid because join() makes the caller wait
    // until fn returns.
    std::thread([&] {
        // capset changes the calling thread's capabilities only.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 keeps each set in two 32-bit words, and pid 0 in the header means the calling
        // thread. cap / 32 picks the word and cap % 32 the bit, so CAP_DAC_OVERRIDE (1) clears bit
        // 1 of word 0.
        __user_cap_data_struct data[2]{};
        // Only the effective set is cleared. If capget fails, fn still runs with the thread's
        // capabilities unchanged, and a failed capset is ignored the same way.
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, data);
        }
        fn();
    }).join();
}

}  // namespace quillomere::test
