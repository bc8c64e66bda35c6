// Reading modpack archives: one named entry into memory, or the files of one
// top-level folder into a target folder. Both are blocking and bounded: an
// entry read into memory is at most 16 MiB; an extraction refuses archives of
// more than 50,000 entries and stops at 4 GiB of declared unpacked size.
// Every written path comes from safe_join, entries are written as plain files
// without following links (base/archive.hpp), and an entry that inflates past
// its declared size or fails its CRC fails the read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMaxPackEntryBytes = 16777216;

struct ExtractLimits {
    std::uint64_t max_entries = 50000;            // of the whole archive; equal is allowed
    std::uint64_t max_unpacked = 4294967296ull;   // per extraction; reaching it is allowed
};

// The decompressed bytes of the entry named exactly `name` (case-sensitive,
// whole path). "<name> missing in archive" (caused by the reader's message),
// "<name> too large" above 16 MiB declared; the read itself stops there too.
Result<std::string> read_zip_entry(const fs::path& archive, std::string_view name);

// Writes every file below "<folder>/" (names with "\" read as "/", compared
// byte for byte) under `target`, in directory order; folder entries are
// skipped, missing parents created. "archive has too many entries" before
// anything is written; "archive too large when unpacked" at the file that
// crosses the limit; safe_join's error for a name leaving the target. A stop
// ends the extraction between two entries with "cancelled". What was written
// before a failure stays.
Status extract_zip_folder(const fs::path& archive, std::string_view folder, const fs::path& target,
                          std::stop_token stop = {}, const ExtractLimits& limits = {});

// A Modrinth pack's "overrides", then "client-overrides" (which therefore wins
// for a path in both), into the game folder; each with its own budget.
Status extract_mr_overrides(const fs::path& archive, const fs::path& game_dir, std::stop_token stop = {},
                            const ExtractLimits& limits = {});

// "mrpack" when the archive has a top-level "modrinth.index.json", else
// "curseforge" when it has "manifest.json", else "not a Modrinth or
// CurseForge modpack". The file's name plays no part.
Result<std::string> detect_pack_kind(const fs::path& path);

}  // namespace quillomere
