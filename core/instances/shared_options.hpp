// Shared game options: one store under "<data root>/shared" that instances
// copy their option files and server list to and from. Option files are
// merged line by line so that a few instance-only keys stay with each
// instance; the server list is copied whole. Versions up to 1.12 keep their
// controls in another form, so they share their own options file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "instances/options_merge.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct Instance;

struct SharedFile {
    fs::path instance_file;  // in the instance's game folder
    fs::path shared_file;    // in "<data root>/shared"
    bool merge = false;      // merged by keys, or copied whole
};

// Only regular files up to this size take part.
inline constexpr std::uint64_t kSharedFileMaxBytes = 1024 * 1024;

// "legacy" for 1.0 to 1.12.x, "modern" for everything else.
std::string options_kind(std::string_view version);

// The three pairs, always in this order: options.txt, optionsof.txt, servers.dat.
std::vector<SharedFile> shared_option_files(const fs::path& root, std::string_view id, std::string_view mc_version);
std::vector<SharedFile> shared_option_files(const fs::path& root, const Instance& instance);

// The same with the 1 MiB limit of the shared files.
std::optional<std::string> read_small_file(const fs::path& path);

// Creates the parent folders, writes "<name>.tmp" (the extension replaced),
// flushes it and renames it over the path. Writers of one temporary path in
// this process take turns. Errors are the system's text alone.
Status write_file_atomic(const fs::path& path, std::string_view bytes);

// Shared store into the instance (with a one-time backup of each changed
// instance file), and the instance into the shared store. Results: the file
// names written, in table order. Both run under the store's lock, among the
// threads of this process and among processes on the same data root
// ("shared.lock" in the data root, beside the folder "shared", which only the
// first write into it makes), so two games ending at once, also in two
// launcher processes, never lose each other's options; "the shared options
// store is locked by another process" when another holds it too long. Both
// hold the instance's record lock first: an instance without its record
// fails "instance not found: <id>".
Result<std::vector<std::string>> load_shared_options(const fs::path& root, const Instance& instance);
Result<std::vector<std::string>> save_shared_options(const fs::path& root, const Instance& instance);

// The same steps over explicit pairs, without the lock; `backup` is set for
// the load direction.
enum class SyncDirection { load, save };
Result<std::vector<std::string>> sync_shared_files(const std::vector<SharedFile>& files, SyncDirection direction);

}  // namespace quillomere
