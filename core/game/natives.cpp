/*
 * Copies the native libraries out of library jars into one folder, one jar after another, with
 * each entry flattened to its bare file name.
 */
#include "game/natives.hpp"

#include <array>
#include <string>
#include <string_view>

#include "base/archive.hpp"

namespace quillomere {

namespace {

bool is_native_library_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kSuffixes = {".so", ".dll", ".dylib", ".jnilib"};
    for (auto suffix : kSuffixes)
        if (name.ends_with(suffix)) return true;
    return false;
}

}  // namespace

Status extract_natives(const std::vector<fs::path>& jars, const fs::path& dir) {
    for (const fs::path& jar : jars) {
        QM_TRY(ZipReader zip, ZipReader::open(jar));
        const std::uint64_t count = zip.entry_count();
        for (std::uint64_t i = 0; i < count; ++i) {
            QM_TRY(ZipEntryInfo info, zip.entry(i));
            if (info.is_dir) continue;
            const std::string& name = info.name;
            // Any entry whose name merely begins with these letters is skipped too, not only the
            // META-INF folder.
            if (name.starts_with("META-INF")) continue;
            // Names shorter than three characters are skipped; the suffix check is case-sensitive,
            // so "lib.SO" is not extracted.
            if (name.size() < 3) continue;
            if (!is_native_library_name(name)) continue;
            // Flattened: only the part after the last "/". A "\" stays and
            // counts as a separator in the join below.
            std::string_view file = name;
            // For "linux/x64/liblwjgl.so" the last slash is at index 9, leaving "liblwjgl.so".
            if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
            QM_TRY_STATUS(zip.extract_entry(i, dir, file));
        }
    }
    return {};
}

}  // namespace quillomere
