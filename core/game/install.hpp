// Installing a merged game version's files into the shared folders: library
// files, the client jar, the asset index, the asset objects and, for indexes
// that ask for it, copies of the assets under their own names. Files already
// current are never fetched again; nothing is ever removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.hpp"
#include "base/events.hpp"
#include "net/http.hpp"
#include "game/versions.hpp"
#include "net/progress.hpp"
#include "game/rules.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct AssetObject {
    std::string hash;  // SHA-1 of the content; also its file name
    std::uint64_t size = 0;
};

struct AssetIndex {
    std::map<std::string, AssetObject> objects;  // by asset name ("/" separators)
    bool is_virtual = false;                     // the file's "virtual"
    bool map_to_resources = false;               // wins over is_virtual
};

Status read_json(const JsonValue& v, AssetObject& out);
Status read_json(const JsonValue& v, AssetIndex& out);
Result<AssetIndex> parse_asset_index(std::string_view text);

// "<root>/versions/<id>/<id>.jar", or "bad version id" unless the id is a safe file name.
Result<fs::path> client_jar_path(const fs::path& root, const VersionJson& version);

// Whether a text is 40 ASCII hexadecimal digits of either case.
bool is_sha1_hex(std::string_view text);

// The files of the two batches, computed without touching disk or network.
// Libraries: the resolved list. Library jobs: its jobs then the client jar,
// those without a URL removed.
struct GameFilePlan {
    std::vector<LibraryFile> libraries;
    std::vector<DownloadJob> library_jobs;
};
Result<GameFilePlan> plan_game_files(const fs::path& root, const VersionJson& version);

// One job per asset object file, in the index's order; several names sharing
// one hash share one job. Fails with "bad asset hash" on the first hash that
// is not 40 hexadecimal digits.
Result<std::vector<DownloadJob>> asset_object_jobs(const fs::path& root, const AssetIndex& index);

// Installs everything the version needs and returns its resolved libraries.
// Progress goes out under "libraries" and "assets" through `events`; the
// throttle defaults to the process's own.
Result<std::vector<LibraryFile>> install_game_files(const fs::path& game_dir, std::uint8_t parallel_downloads,
                                                    const fs::path& root, const HttpClient& client,
                                                    const VersionJson& version, EventSink& events,
                                                    std::stop_token stop = {}, ProgressThrottle* throttle = nullptr);

}  // namespace quillomere
