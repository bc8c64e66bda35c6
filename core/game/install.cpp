#include "game/install.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace quillomere {

Status read_json(const JsonValue& v, AssetObject& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct AssetObject"));
    QM_TRY_STATUS(r.required("hash", out.hash));
    QM_TRY_STATUS(r.required("size", out.size));
    return {};
}

Status read_json(const JsonValue& v, AssetIndex& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct AssetIndex"));
    QM_TRY_STATUS(r.required("objects", out.objects));
    QM_TRY_STATUS(r.optional("virtual", out.is_virtual));
    QM_TRY_STATUS(r.optional("map_to_resources", out.map_to_resources));
    return {};
}

namespace {

// A quick reader for asset indexes as they are published: plain ASCII names
// without escapes, each object holding exactly "hash" and "size", no name
// twice. It reads the 400 KB index of a modern version in a fraction of the
// time the general reader needs, which matters on every launch of an
// installed version. Anything else it meets (an escape, a byte outside
// printable ASCII, another field, a repeated name, a number with a sign,
// fraction or exponent, malformed text) makes it give up, and the general
// reader then reads the text with its exact results and error messages.
class QuickIndexReader {
public:
    explicit QuickIndexReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<AssetIndex> read() {
        std::vector<std::pair<std::string_view, AssetObject>> entries;
        AssetIndex out;
        bool seen_objects = false, seen_virtual = false, seen_map = false;
        skip_ws();
        if (!eat('{')) return std::nullopt;
        skip_ws();
        if (!eat('}')) {
            for (;;) {
                std::string_view key;
                skip_ws();
                if (!string(key) || !colon()) return std::nullopt;
                if (key == "objects" && !seen_objects) {
                    seen_objects = true;
                    if (!objects(entries)) return std::nullopt;
                } else if (key == "virtual" && !seen_virtual) {
                    seen_virtual = true;
                    if (!boolean(out.is_virtual)) return std::nullopt;
                } else if (key == "map_to_resources" && !seen_map) {
                    seen_map = true;
                    if (!boolean(out.map_to_resources)) return std::nullopt;
                } else {
                    return std::nullopt;
                }
                skip_ws();
                if (eat('}')) break;
                if (!eat(',')) return std::nullopt;
            }
        }
        skip_ws();
        if (p_ != end_ || !seen_objects) return std::nullopt;

        auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(entries.begin(), entries.end(), by_name))
            std::sort(entries.begin(), entries.end(), by_name);
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1].first == entries[i].first) return std::nullopt;
        for (auto& [name, object] : entries) out.objects.emplace_hint(out.objects.end(), name, std::move(object));
        return out;
    }

private:
    void skip_ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool eat(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool colon() {
        skip_ws();
        if (!eat(':')) return false;
        skip_ws();
        return true;
    }
    // A string of printable ASCII without escapes.
    bool string(std::string_view& out) {
        if (!eat('"')) return false;
        const char* start = p_;
        while (p_ != end_ && *p_ != '"') {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
            ++p_;
        }
        if (p_ == end_) return false;
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }
    bool boolean(bool& out) {
        auto word = [&](std::string_view w) {
            if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
            p_ += w.size();
            return true;
        };
        if (word("true")) out = true;
        else if (word("false")) out = false;
        else return false;
        return true;
    }
    // Digits only, no leading zero, at most 19 of them (always within u64).
    bool unsigned_number(std::uint64_t& out) {
        const char* start = p_;
        std::uint64_t v = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') v = v * 10 + static_cast<std::uint64_t>(*p_++ - '0');
        std::size_t digits = static_cast<std::size_t>(p_ - start);
        if (digits == 0 || digits > 19 || (digits > 1 && *start == '0')) return false;
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        out = v;
        return true;
    }
    bool object(AssetObject& out) {
        if (!eat('{')) return false;
        bool hash = false, size = false;
        for (;;) {
            std::string_view key;
            skip_ws();
            if (!string(key) || !colon()) return false;
            if (key == "hash" && !hash) {
                std::string_view h;
                if (!string(h)) return false;
                out.hash.assign(h);
                hash = true;
            } else if (key == "size" && !size) {
                if (!unsigned_number(out.size)) return false;
                size = true;
            } else {
                return false;
            }
            skip_ws();
            if (eat('}')) break;
            if (!eat(',')) return false;
        }
        return hash && size;
    }
    bool objects(std::vector<std::pair<std::string_view, AssetObject>>& entries) {
        if (!eat('{')) return false;
        skip_ws();
        if (eat('}')) return true;
        for (;;) {
            std::string_view name;
            skip_ws();
            if (!string(name) || !colon()) return false;
            AssetObject object;
            if (!this->object(object)) return false;
            entries.emplace_back(name, std::move(object));
            skip_ws();
            if (eat('}')) return true;
            if (!eat(',')) return false;
        }
    }

    const char* p_;
    const char* end_;
};

}  // namespace

Result<AssetIndex> parse_asset_index(std::string_view text) {
    if (auto quick = QuickIndexReader(text).read()) return std::move(*quick);
    QM_TRY(JsonValue v, parse_json(text));
    AssetIndex out;
    QM_TRY_STATUS(read_json(v, out));
    return out;
}

Result<fs::path> client_jar_path(const fs::path& root, const VersionJson& version) {
    if (!is_safe_file_name(version.id)) return fail("bad version id");
    return root / "versions" / version.id / (version.id + ".jar");
}

bool is_sha1_hex(std::string_view text) {
    if (text.size() != 40) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

Result<GameFilePlan> plan_game_files(const fs::path& root, const VersionJson& version) {
    if (!version.downloads || !version.downloads->client) return fail("no client download");
    const Artifact& client = *version.downloads->client;
    QM_TRY(fs::path jar, client_jar_path(root, version));
    DownloadJob client_job{client.url, std::move(jar), client.size, client.sha1};

    GameFilePlan plan;
    QM_TRY(plan.libraries, resolve_libraries(root, version.libraries, false));
    for (const auto& lib : plan.libraries)
        if (!lib.download.url.empty()) plan.library_jobs.push_back(lib.download);
    if (!client_job.url.empty()) plan.library_jobs.push_back(std::move(client_job));
    return plan;
}

Result<std::vector<DownloadJob>> asset_object_jobs(const fs::path& root, const AssetIndex& index) {
    const fs::path objects = root / "assets" / "objects";
    std::vector<DownloadJob> jobs;
    jobs.reserve(index.objects.size());
    // "<objects>/<first two digits>/<hash>", put together as text.
    std::string folder = objects.native();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string_view base = kAssetObjectBase;
    // One job per asset, as the progress counts them; names that share one
    // hash share one file, which the batch checks and fetches once.
    for (const auto& [name, object] : index.objects) {
        if (!is_sha1_hex(object.hash)) return fail("bad asset hash");
        const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
        std::string url;
        url.reserve(base.size() + 3 + object.hash.size());
        url.append(base).append(prefix).append("/").append(object.hash);
        std::string dest;
        dest.reserve(folder.size() + 3 + object.hash.size());
        dest.append(folder).append(prefix).append("/").append(object.hash);
        jobs.push_back(DownloadJob{std::move(url), std::move(dest), object.size, object.hash});
    }
    return jobs;
}

namespace {

// Copies an asset object under its name; an existing destination (any file,
// whatever its content) is left alone. The copy goes through a temporary file
// and a rename, so an interrupted copy never leaves a truncated file behind.
Status copy_asset(const fs::path& object, std::uint64_t size, const fs::path& dest) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0) return {};
    QM_TRY_STATUS(create_dirs(dest.parent_path()));
    // The object was checked by its size only: a pipe of size 0 in an empty
    // object's place must fail the copy, not hang it.
    QM_TRY(std::string data, read_file_capped(object, size));
    // The temporary file gets a unique name, so no other file of the folder
    // (an asset or a player's file named "<name>.tmp") is ever written, and
    // the rename never replaces a file that appeared meanwhile.
    fs::path tmp = dest;
    tmp += ".tmp";
    return atomic_write(dest, tmp, data, {.keep_existing = true});
}

}  // namespace

Result<std::vector<LibraryFile>> install_game_files(const fs::path& game_dir, std::uint8_t parallel_downloads,
                                                    const fs::path& root, const HttpClient& client,
                                                    const VersionJson& version, EventSink& events,
                                                    std::stop_token stop, ProgressThrottle* throttle) {
    auto batch = [&](std::string_view stage, std::vector<DownloadJob> jobs) -> Status {
        if (throttle) return download_batch(events, *throttle, client, stage, std::move(jobs), parallel_downloads, stop);
        return download_batch(events, client, stage, std::move(jobs), parallel_downloads, stop);
    };

    QM_TRY(GameFilePlan plan, plan_game_files(root, version));
    QM_TRY_STATUS(batch("libraries", std::move(plan.library_jobs)));

    if (!version.assetIndex) return std::move(plan.libraries);
    const AssetIndexRef& ref = *version.assetIndex;
    if (!is_valid_asset_index_id(ref.id)) return fail("bad asset id");
    const fs::path index_path = root / "assets" / "indexes" / (ref.id + ".json");
    QM_TRY_STATUS(download_file(client, DownloadJob{ref.url, index_path, ref.size, ref.sha1}, stop));
    AssetIndex index;
    {
        // The text goes as soon as it is read: the batch below runs without it.
        QM_TRY(std::string index_text, read_file(index_path));
        QM_TRY(index, parse_asset_index(index_text));
    }

    fs::path target;
    if (index.map_to_resources) target = game_dir / "resources";
    else if (index.is_virtual) target = root / "assets" / "virtual" / ref.id;

    QM_TRY(std::vector<DownloadJob> object_jobs, asset_object_jobs(root, index));
    // Without copies under their names the index is done with; the batch
    // runs without it.
    if (target.empty()) index = {};
    QM_TRY_STATUS(batch("assets", std::move(object_jobs)));
    if (target.empty()) return std::move(plan.libraries);

    const fs::path objects = root / "assets" / "objects";
    for (const auto& [name, object] : index.objects) {
        if (stop.stop_requested()) return fail(kCancelled);
        QM_TRY(fs::path dest, safe_join(target, name));
        QM_TRY_STATUS(copy_asset(objects / object.hash.substr(0, 2) / object.hash, object.size, dest));
    }
    return std::move(plan.libraries);
}

}  // namespace quillomere
