// What of a merged version applies to this system: rule lists, argument lists,
// Maven paths and the library files to fetch. Pure functions: no disk, no
// network. This system always answers rules as Linux on 64-bit x86.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.hpp"
#include "base/error.hpp"
#include "game/versions.hpp"

namespace quillomere {

namespace fs = std::filesystem;

inline constexpr const char* kRuleOsName = "linux";
inline constexpr const char* kRuleOsArch = "x86_64";
inline constexpr const char* kNativesArch = "64";  // value of "${arch}" in a natives classifier

// One file a library contributes.
struct LibraryFile {
    DownloadJob download;
    bool classpath = false;  // goes on the game's class path
    bool native = false;     // its native libraries are extracted before launch
};

// Whether a rule list allows: empty allows; otherwise the last rule that
// applies here decides, and none applying means not allowed.
bool rules_allow(const std::vector<Rule>& rules, bool has_custom_resolution);

// The plain arguments of a list: plain entries, and the values of ruled
// entries whose rules allow. Placeholders stay as they are.
std::vector<std::string> collect_arguments(const std::vector<Arg>& entries, bool has_custom_resolution);

// "group:artifact:version[:classifier][@ext]" -> "group/as/dirs/artifact/version/artifact-version[-classifier].ext",
// or "bad maven name <name>" with fewer than three parts.
Result<std::string> maven_path(std::string_view name);

// The download job of an artifact under the libraries folder: "library without
// path" when it has none; the safe-join errors for a path that leaves the folder.
Result<DownloadJob> library_download(const fs::path& libraries_dir, const Artifact& artifact);

// The library files of a merged version in order (a library's natives file
// before its main file); the first error ends the resolution.
Result<std::vector<LibraryFile>> resolve_libraries(const fs::path& root, const std::vector<Library>& libraries,
                                                   bool has_custom_resolution);

}  // namespace quillomere
