// Extraction of the native libraries a game loads from one flat folder.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Writes every native library (".so", ".dll", ".dylib", ".jnilib") of each
// jar, under its bare file name, into `dir`, jars in order; a later file of
// the same name overwrites an earlier one. Folders and META-INF entries are
// skipped. Blocking: run it on the pool for blocking work. The first error
// ends the extraction; files written before it stay.
Status extract_natives(const std::vector<fs::path>& jars, const fs::path& dir);

}  // namespace quillomere
