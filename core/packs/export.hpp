// Instance export: a full backup zip, or a Modrinth pack (".mrpack") that
// links the mods the catalogue knows and carries settings and the rest as
// overrides. An export is assembled as two ordered lists (entries built in
// memory, files from disk) and then written through "<name>.part".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "instances/instance.hpp"
#include "catalogues/modrinth.hpp"

namespace quillomere {

namespace fs = std::filesystem;

enum class ExportFormat { zip, mrpack };

// "zip" or "mrpack", exact text; anything else is nullopt ("unknown format").
std::optional<ExportFormat> parse_export_format(std::string_view text);
// The save dialog's filter name ("Sicherung (zip)", "Modrinth-Modpack").
std::string_view export_filter_name(ExportFormat format);
// "zip" or "mrpack".
std::string_view export_extension(ExportFormat format);
// The instance name with every character that is neither alphanumeric
// (Unicode) nor "-" replaced by "_".
std::string export_file_stem(std::string_view name);
// "<stem>.<extension>": the dialog's suggested file name.
std::string export_default_name(std::string_view name, ExportFormat format);

struct NamedEntry {
    std::string name;  // archive name, "/"-separated
    std::string bytes;
};
struct DiskFile {
    fs::path source;
    std::string name;  // archive name, "/"-separated
};

// Appends every regular file below `folder` as "<prefix>/<relative path>".
// Symbolic links, devices, pipes and sockets are skipped; `exclusions` are
// names left out at the first level only. A folder that cannot be listed adds
// nothing; a listing that breaks off fails with the system's error.
Status collect_files(const fs::path& folder, std::string_view prefix, const std::vector<std::string>& exclusions,
                     std::vector<DiskFile>& list);

// The index entry linking a catalogue file: the version's first file whose
// SHA-1 matches (ASCII case ignored), on the download allow-list and with a
// SHA-512; nothing otherwise. Keys in byte order.
std::optional<nlohmann::json> mrpack_file_entry(std::string_view path, std::string_view sha1,
                                                const modrinth::Version& version);

// The text of "modrinth.index.json": pretty, keys in byte order. Fails with
// "the loader version of this modpack is unknown" for a loader without version.
Result<std::string> mrpack_index(const Instance& instance, const std::vector<nlohmann::json>& files);

// Whether a disk file is stored rather than deflated: its extension (after
// the last ".", not a leading one) is jar, zip, png, jpg, ogg, mca or webp in
// any ASCII case.
bool is_stored_extension(std::string_view file_name);

// Writes the archive to the target with its extension replaced by "part",
// then flushes and renames it over the target. Named entries are deflated;
// disk files are streamed in 8 KiB blocks, with ZIP64 sizes from
// 4,294,967,295 bytes on (ZipWriter). On failure the ".part" file stays
// and the target is untouched.
Status write_archive(const fs::path& target, const std::vector<NamedEntry>& named, const std::vector<DiskFile>& disk);

// Looks up mod files by SHA-1 in the catalogue (modrinth_version_files with
// the shared client); injectable for tests.
using VersionLookup = std::function<Result<ModrinthVersionMap>(const std::vector<std::string>& hashes)>;

// The loader version a launch of the instance would choose, for a Modrinth
// pack of an instance that pins none (instances made in the launcher never
// do); injectable for tests.
using LoaderVersionLookup = std::function<Result<std::string>(const Instance& instance)>;

// Builds and writes the export of one instance to `target`. A Modrinth pack
// of an instance with a loader but no pinned loader version names the
// version `loader_version` gives; without it, or when it fails, the export
// fails with "the loader version of this modpack is unknown".
Status export_to_file(const fs::path& root, std::string_view id, ExportFormat format, const fs::path& target,
                      const VersionLookup& lookup, const LoaderVersionLookup& loader_version = {});

}  // namespace quillomere
