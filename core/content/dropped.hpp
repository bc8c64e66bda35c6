// Adding files the player dropped on an instance: each is recognised as a
// mod (".jar"), a shader pack, resource pack or data pack (".zip", by the
// names of its archive entries) and copied into its folder; the originals
// stay where they are. No metadata is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Limits of one add_files call: paths handled, bytes per file, archive
// entries examined.
inline constexpr std::size_t kMaxDroppedPaths = 50;
inline constexpr std::uint64_t kMaxDroppedFileBytes = 1ull << 30;
inline constexpr std::size_t kMaxZipNamesListed = 20000;

// The skip reasons; the front end translates them by these exact texts.
namespace skip_reason {
inline constexpr const char* kNotAFile = "not a file";
inline constexpr const char* kTooLarge = "too large";
inline constexpr const char* kVanilla = "Vanilla loads no mods";
inline constexpr const char* kNoWorld = "create a world first";
inline constexpr const char* kNotAPack = "not a resource pack, shader or data pack";
inline constexpr const char* kUnsupported = "unsupported file type";
inline constexpr const char* kAlreadyThere = "already there";
}  // namespace skip_reason

// An archive entry name as text: valid UTF-8 unchanged, anything else read
// as code page 437 (the ZIP format's older name encoding).
std::string zip_name_text(std::string_view raw);

// The names of at most the first `limit` entries of a ZIP archive, in
// central-directory order. Only the end record and the central directory
// are read; nothing is decompressed. The file is opened without blocking
// and must be a regular file ("not a regular file"); one without a
// readable central directory fails with "not a ZIP archive".
Result<std::vector<std::string>> list_zip_entry_names(const fs::path& path,
                                                      std::size_t limit = kMaxZipNamesListed);

// "shader" (some name begins "shaders/"), else with a top-level
// "pack.mcmeta": "resourcepack" when some name begins "assets/", else
// "datapack" when some name begins "data/", else "resourcepack"; otherwise
// nothing. Byte-exact, case-sensitive.
std::optional<std::string> detect_content_kind(const std::vector<std::string>& names);

struct AddedFile {
    std::string name;
    std::string kind;
    std::optional<std::string> world;
    bool operator==(const AddedFile&) const = default;
};

struct AddFilesResult {
    std::vector<AddedFile> added;
    std::vector<std::pair<std::string, std::string>> skipped;  // name, reason
};

std::string add_files_compact(const AddFilesResult& result);

// add_files: the first 50 paths, one after the other. A path is skipped with
// its reason; loading the instance, listing its worlds, creating a folder or
// copying fails the whole call. Sources are opened without blocking and
// checked again after opening, so a pipe or device swapped in for a file
// neither hangs the call nor gets copied.
Result<AddFilesResult> add_files(const fs::path& root, std::string_view id, const std::vector<std::string>& paths);

}  // namespace quillomere
