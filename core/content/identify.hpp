// Identifying mod files that "mods.json" does not describe (dropped in by
// the player or brought by a modpack): their SHA-1 is looked up on
// Modrinth, and each file whose project is found gets an entry with the
// project's title and icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "base/error.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Limits of one call: files hashed per look-up, look-ups per call, and the
// largest file hashed (a bigger one is no mod a catalogue serves).
inline constexpr std::size_t kIdentifyBatch = 300;
inline constexpr std::size_t kIdentifyBatches = 10;
inline constexpr std::uint64_t kMaxIdentifiedFileBytes = 256ull << 20;

// identify_mods: up to 10 batches of up to 300 files without an entry, each
// hashed, looked up in one request (hashes sorted) and described by the
// projects found (asked 100 at a time). Each batch's entries go into a
// fresh load of "mods.json" under the metadata lock, only under names that
// still have no entry. Returns how many entries the call stored; a failed
// request ends the call (earlier batches stay saved). `may_write`, when
// given, runs under the metadata lock before each batch is saved; its error
// ends the call with nothing of that batch saved.
Result<std::uint64_t> identify_unknown_mods(const fs::path& root, const HttpClient& client, std::string_view id,
                                            std::stop_token stop = {}, const std::function<Status()>& may_write = {});

}  // namespace quillomere
