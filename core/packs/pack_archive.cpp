/*
 * Reads from pack archives: one entry's text by name, the files under one folder extracted into a
 * target, and the pack's kind judged by which index file the archive holds. Extraction refuses too
 * many entries, encrypted entries, paths leaving the target and a growing unpacked total beyond
 * the limit, each before that entry is written, and it checks for a cancel before each entry.
 */
#include "packs/pack_archive.hpp"

#include <algorithm>
#include <limits>

#include "base/archive.hpp"
#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "content/dropped.hpp"
#include "net/http.hpp"

namespace quillomere {

Result<std::string> read_zip_entry(const fs::path& archive, std::string_view name) {
    QM_TRY(ZipReader zip, ZipReader::open(archive));
    auto index = zip.find(name);
    if (!index) return fail(Error("No such file").context(std::string(name) + " missing in archive"));
    QM_TRY(ZipEntryInfo info, zip.entry(*index));
    // The recorded size is checked before reading, and the read itself is capped again at the same
    // limit.
    if (info.size > kMaxPackEntryBytes) return fail(std::string(name) + " too large");
    return zip.read_entry_text(*index, kMaxPackEntryBytes);
}

Status extract_zip_folder(const fs::path& archive, std::string_view folder, const fs::path& target,
                          std::stop_token stop, const ExtractLimits& limits) {
    QM_TRY(ZipReader zip, ZipReader::open(archive));
    const std::uint64_t count = zip.entry_count();
    if (count > limits.max_entries) return fail("archive has too many entries");
    std::uint64_t total = 0;
    bool target_made = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (stop.stop_requested()) return fail(kCancelled);
        QM_TRY(ZipEntryInfo info, zip.entry(i));
        if (info.encrypted) return fail("encrypted entry " + info.name);
        std::string name = zip_name_text(info.raw_name);
        std::replace(name.begin(), name.end(), '\\', '/');
        // Only files strictly inside the folder: for "overrides", "overrides/config/a.txt" gives
        // "config/a.txt", while "overrides/" and "overridesX/a" are skipped.
        if (name.size() <= folder.size() + 1 || !name.starts_with(folder) || name[folder.size()] != '/') continue;
        if (info.is_dir) continue;
        std::string_view rel = std::string_view(name).substr(folder.size() + 1);
        QM_TRY_STATUS(safe_join(target, rel));
        // The sum saturates at the largest value instead of wrapping, so a huge entry size still
        // exceeds the limit.
        total = info.size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + info.size;
        if (total > limits.max_unpacked) return fail("archive too large when unpacked");
        // The target is made only for the first file written, so an archive without the folder
        // leaves no empty target behind.
        if (!target_made) {
            QM_TRY_STATUS(create_dirs(target));
            target_made = true;
        }
        QM_TRY_STATUS(zip.extract_entry(i, target, rel, {.create_parents = true, .mode = 0666}));
    }
    return {};
}

Status extract_mr_overrides(const fs::path& archive, const fs::path& game_dir, std::stop_token stop,
                            const ExtractLimits& limits) {
    QM_TRY_STATUS(extract_zip_folder(archive, "overrides", game_dir, stop, limits));
    // client-overrides is extracted after overrides, each run under the same limits.
    return extract_zip_folder(archive, "client-overrides", game_dir, stop, limits);
}

Result<std::string> detect_pack_kind(const fs::path& path) {
    // The system would cut the name at the NUL and open another file.
    if (path.native().find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
    QM_TRY(ZipReader zip, ZipReader::open(path));
    // Modrinth is checked first, so an archive holding both index files counts as "mrpack".
    if (zip.find("modrinth.index.json")) return std::string("mrpack");
    if (zip.find("manifest.json")) return std::string("curseforge");
    return fail("not a Modrinth or CurseForge modpack");
}

}  // namespace quillomere
