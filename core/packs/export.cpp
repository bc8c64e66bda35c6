/*
 * Builds instance exports and writes them as zip archives. export_to_file checks the id and the
 * target's extension, loads the instance, and fills two lists: NamedEntry items built in memory
 * and DiskFile items found by walking folders. A backup carries the instance record and the game
 * folder minus logs, crash reports and cache. A Modrinth pack gets an index from
 * add_modrinth_parts that links the mods the catalogue knows, and every other mod file and
 * settings folder rides along under "overrides/". write_archive then streams named entries first,
 * then disk files, into a temporary file that is renamed over the target.
 */
#include "packs/export.hpp"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "net/download.hpp"
#include "base/fsutil.hpp"
#include "content/mods.hpp"
#include "base/text.hpp"
#include "base/zip_writer.hpp"

namespace quillomere {

std::optional<ExportFormat> parse_export_format(std::string_view text) {
    if (text == "zip") return ExportFormat::zip;
    if (text == "mrpack") return ExportFormat::mrpack;
    return std::nullopt;
}

std::string_view export_filter_name(ExportFormat format) {
    return format == ExportFormat::zip ? "Sicherung (zip)" : "Modrinth-Modpack";
}

std::string_view export_extension(ExportFormat format) { return format == ExportFormat::zip ? "zip" : "mrpack"; }

std::string export_file_stem(std::string_view name) {
    const std::string text = lossy_utf8(name);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = decode_utf8(text, i);  // valid: lossy_utf8 replaced every broken sequence
        // Each code point keeps its bytes or becomes one "_": "Mein Pack 1.20!" gives
        // "Mein_Pack_1_20_", "Ärger-2" stays as it is.
        if (c.cp == U'-' || (c.cp && is_unicode_alphanumeric(*c.cp))) out.append(text, i, c.len);
        else out.push_back('_');
        i += c.len;
    }
    return out;
}

std::string export_default_name(std::string_view name, ExportFormat format) {
    return export_file_stem(name) + "." + std::string(export_extension(format));
}

// ---- collecting files -----------------------------------------------------------

namespace {

Status walk(const fs::path& folder, const std::string& prefix, const std::vector<std::string>* exclusions,
            std::vector<DiskFile>& list) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};  // missing, not a folder, no permission: nothing from here
    Status walked = for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
        const std::string name = lossy_utf8(entry.d_name);
        // Exclusions compare the whole entry name and are given only at the top level; the
        // recursion below passes none.
        if (exclusions && std::find(exclusions->begin(), exclusions->end(), name) != exclusions->end()) return {};
        unsigned char type = entry.d_type;
        // Some file systems leave d_type unknown; the entry is then examined without following a
        // link, and anything neither regular file nor folder is counted as a link and skipped.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        const fs::path path = folder / entry.d_name;
        // The archive name uses the UTF-8-repaired name, while the disk path keeps the raw bytes
        // of the entry.
        const std::string archive_name = prefix + "/" + name;
        if (type == DT_REG) list.push_back({path, archive_name});
        else if (type == DT_DIR) return walk(path, archive_name, nullptr, list);
        return {};
    });
    ::closedir(dir);
    // The folder is closed before the status of the listing is returned, failed or not.
    return walked;
}

}  // namespace

Status collect_files(const fs::path& folder, std::string_view prefix, const std::vector<std::string>& exclusions,
                     std::vector<DiskFile>& list) {
    return walk(folder, std::string(prefix), &exclusions, list);
}

// ---- the pack index ---------------------------------------------------------------

namespace {

// Vanilla has no dependency key; the other keys are the ones mr_pack_loader reads back.
std::optional<std::string_view> loader_key(Loader loader) {
    switch (loader) {
        case Loader::vanilla: return std::nullopt;
        case Loader::fabric: return "fabric-loader";
        case Loader::quilt: return "quilt-loader";
        case Loader::forge: return "forge";
        case Loader::neoforge: return "neoforge";
    }
    // Reached only for a value outside the enum.
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> mrpack_file_entry(std::string_view path, std::string_view sha1,
                                                const modrinth::Version& version) {
    const modrinth::File* file = nullptr;
    for (const modrinth::File& f : version.files) {
        // Digests are matched ignoring ASCII case, and the entry then carries the catalogue's own
        // spelling.
        if (f.hashes.sha1 && ascii_iequals(*f.hashes.sha1, sha1)) {
            file = &f;
            break;
        }
    }
    // Without a matching file, an allowed URL or a SHA-512 there is no entry; the caller then
    // leaves the mod file among the overrides.
    if (!file || !is_allowed_download_url(file->url) || !file->hashes.sha512) return std::nullopt;
    nlohmann::json entry;
    entry["downloads"] = nlohmann::json::array({file->url});
    // Every linked file is marked as required on both client and server.
    entry["env"] = {{"client", "required"}, {"server", "required"}};
    entry["fileSize"] = file->size;
    entry["hashes"] = {{"sha1", *file->hashes.sha1}, {"sha512", *file->hashes.sha512}};
    entry["path"] = std::string(path);
    return entry;
}

Result<std::string> mrpack_index(const Instance& instance, const std::vector<nlohmann::json>& files) {
    nlohmann::json dependencies;
    dependencies["minecraft"] = instance.mc_version;
    if (auto key = loader_key(instance.loader)) {
        // A loader without a version cannot be written into dependencies, so the whole index
        // fails.
        if (!instance.loader_version) return fail("the loader version of this modpack is unknown");
        dependencies[std::string(*key)] = *instance.loader_version;
    }
    nlohmann::json index;
    index["dependencies"] = std::move(dependencies);
    index["files"] = nlohmann::json::array();
    // Files keep the caller's order, which add_modrinth_parts takes from the first-seen order of
    // the hashes.
    for (const nlohmann::json& f : files) index["files"].push_back(f);
    index["formatVersion"] = 1;
    index["game"] = "minecraft";
    index["name"] = instance.name;
    index["versionId"] = "1.0.0";
    return to_pretty(index);
}

// ---- writing the archive ------------------------------------------------------------

bool is_stored_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // A leading dot is no extension: "mod.JAR" is stored, ".png" and "README" are deflated.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = file_name.substr(dot + 1);
    for (std::string_view stored : {"jar", "zip", "png", "jpg", "ogg", "mca", "webp"})
        if (ascii_iequals(ext, stored)) return true;
    return false;
}

namespace {

// Streams one disk file into the open entry in 8 KiB blocks. At most the size
// taken when the entry began is read, so a file that grows meanwhile cannot
// outgrow the sizes its header was planned for; one that shrinks ends early.
Status copy_file_into(ZipWriter& zip, const fs::path& path, std::uint64_t size) {
    // Non-blocking, so a pipe put in the file's place cannot stall the export.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(os_error(errno));
    char block[8192];
    Status copied;
    // The loop stops when the planned size is copied, a read or write fails, or the file ends
    // early.
    for (std::uint64_t left = size; left > 0 && copied;) {
        const ssize_t n = ::read(fd, block, std::min<std::uint64_t>(sizeof block, left));
        // A read cut short by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) copied = fail(os_error(errno));
        else if (n == 0) break;
        else {
            copied = zip.write(std::string_view(block, static_cast<std::size_t>(n)));
            left -= static_cast<std::uint64_t>(n);
        }
    }
    ::close(fd);
    return copied;
}

Status fill_archive(int fd, const std::vector<NamedEntry>& named, const std::vector<DiskFile>& disk) {
    ZipWriter zip(fd);
    // Named entries go first, always deflated.
    for (const NamedEntry& e : named) QM_TRY_STATUS(zip.add(e.name, ZipMethod::deflated, e.bytes));
    for (const DiskFile& f : disk) {
        struct stat st {};
        // The size is taken once here and used both for the entry's header and as the cap of the
        // copy.
        if (::stat(f.source.c_str(), &st) != 0) return fail(os_error(errno));
        const auto size = static_cast<std::uint64_t>(st.st_size);
        const ZipMethod method =
            is_stored_extension(f.source.filename().native()) ? ZipMethod::stored : ZipMethod::deflated;
        // Every step must succeed in turn: begin the entry, copy its bytes, end it; the first
        // failure ends the archive.
        QM_TRY_STATUS(zip.begin(f.name, method, size));
        QM_TRY_STATUS(copy_file_into(zip, f.source, size));
        QM_TRY_STATUS(zip.end());
    }
    return zip.finish();
}

}  // namespace

Status write_archive(const fs::path& target, const std::vector<NamedEntry>& named, const std::vector<DiskFile>& disk) {
    // A fresh temporary file of our own, so nothing planted at the ".part"
    // name is followed or waited for.
    QM_TRY(TempFile part, create_temp_file(with_extension(target, "part"), 0666));
    Status written = fill_archive(part.fd, named, disk);
    // Flushed to disk only when writing succeeded, so a failed archive is never synced.
    if (written && ::fsync(part.fd) != 0) written = fail(os_error(errno));
    // The descriptor is closed in every case; a close error is reported only when nothing failed
    // before it.
    if (::close(part.fd) != 0 && written) written = fail(os_error(errno));
    QM_TRY_STATUS(written);
    // The rename replaces an existing target in one step, so a reader sees either the old file or
    // the complete new one.
    if (::rename(part.path.c_str(), target.c_str()) != 0) return fail(os_error(errno));
    return {};
}

// ---- the export ---------------------------------------------------------------------

namespace {

// Game folders carried as overrides of a Modrinth pack; a folder that is missing adds nothing.
constexpr const char* kOverrideFolders[] = {"config", "resourcepacks", "shaderpacks", "scripts",
                                            "defaultconfigs", "kubejs", "datapacks"};

Status add_modrinth_parts(const fs::path& root, const Instance& instance, const VersionLookup& lookup,
                          std::vector<NamedEntry>& named, std::vector<DiskFile>& disk) {
    QM_TRY(auto mods, scan_mods(root, instance.id));
    const fs::path mods_folder = mods_dir(root, instance.id);
    const fs::path game = instance_game_dir(root, instance.id);

    // SHA-1 -> file name; of two files with the same content the later one stays.
    std::map<std::string, std::string> by_hash;
    // Each distinct hash once, in first-seen order: with a.jar and b.jar of equal content, the
    // hash appears once and names b.jar, so only b.jar can be linked and a.jar rides along as an
    // override.
    std::vector<std::string> hash_order;
    for (const ModInfo& mod : mods) {
        // Disabled mods are never linked; their files, like every unlinked file in the mods
        // folder, go along as overrides.
        if (!mod.enabled) continue;
        QM_TRY(auto sha1, file_sha1(mods_folder / mod.file));
        if (!by_hash.contains(sha1)) hash_order.push_back(sha1);
        by_hash[sha1] = mod.file;
    }

    ModrinthVersionMap found;
    // Without enabled mods the catalogue is not asked at all.
    if (!hash_order.empty()) {
        // An unreachable catalogue only means every mod rides along as an override.
        if (auto reply = lookup(hash_order)) found = std::move(*reply);
    }

    std::vector<nlohmann::json> files;
    std::vector<std::string> linked;
    for (const std::string& sha1 : hash_order) {
        auto it = found.find(sha1);
        if (it == found.end()) continue;
        const std::string& file = by_hash[sha1];
        // The index names the file inside the game folder, while linked records the override name
        // it would otherwise get, so it can be left out below.
        if (auto entry = mrpack_file_entry("mods/" + file, sha1, it->second)) {
            files.push_back(std::move(*entry));
            linked.push_back("overrides/mods/" + file);
        }
    }

    QM_TRY(auto index, mrpack_index(instance, files));
    named.push_back({"modrinth.index.json", std::move(index)});

    std::vector<DiskFile> mod_files;
    // Every file of the mods folder, subfolders included, is a candidate; only the linked ones are
    // dropped.
    QM_TRY_STATUS(collect_files(mods_folder, "overrides/mods", {}, mod_files));
    for (DiskFile& f : mod_files) {
        if (std::find(linked.begin(), linked.end(), f.name) == linked.end()) disk.push_back(std::move(f));
    }
    for (const char* folder : kOverrideFolders) {
        QM_TRY_STATUS(collect_files(game / folder, std::string("overrides/") + folder, {}, disk));
    }
    struct stat st {};
    // options.txt is added only when it is a regular file.
    if (::stat((game / "options.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode))
        disk.push_back({game / "options.txt", "overrides/options.txt"});
    return {};
}

}  // namespace

Status export_to_file(const fs::path& root, std::string_view id, ExportFormat format, const fs::path& target,
                      const VersionLookup& lookup, const LoaderVersionLookup& loader_version) {
    // The id is checked before it is used to build any path.
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    const std::string file_name = target.filename().string();
    const std::size_t dot = file_name.rfind('.');
    const std::string_view extension = export_extension(format);
    // The extension must match exactly and follow a name: "pack.MRPACK" and ".mrpack" are both
    // refused.
    if (dot == std::string::npos || dot == 0 || std::string_view(file_name).substr(dot + 1) != extension)
        return fail("the file must end in ." + std::string(extension));
    QM_TRY(auto instance, load_instance(root, id));
    const fs::path game = instance_game_dir(root, id);

    std::vector<NamedEntry> named;
    std::vector<DiskFile> disk;
    if (format == ExportFormat::zip) {
        // The record travels byte for byte, read with the record size cap.
        QM_TRY(auto record, read_file_capped(instance_dir(root, id) / "instance.json", kMaxRecordFileBytes));
        named.push_back({"instance.json", std::move(record)});
        // These three names are left out only directly under the game folder.
        QM_TRY_STATUS(collect_files(game, "minecraft", {"logs", "crash-reports", ".cache"}, disk));
    } else {
        // Asked only for a loader with a key, no pinned version and a lookup given; if the lookup
        // fails, the version stays empty and mrpack_index fails.
        if (loader_key(instance.loader) && !instance.loader_version && loader_version) {
            // The index must name a loader version: the one the next launch would take.
            if (auto chosen = loader_version(instance)) instance.loader_version = std::move(*chosen);
        }
        QM_TRY_STATUS(add_modrinth_parts(root, instance, lookup, named, disk));
    }
    // Both formats end in the same writer; nothing is written to disk before this point.
    return write_archive(target, named, disk);
}

}  // namespace quillomere
