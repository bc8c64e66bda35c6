/*
 * Builds the home view's recent cards from the instance folders on every call. For each instance,
 * worlds with a level.dat come first, then the servers from its servers-played.json record, then
 * the first lastServer line of options.txt unless that address is already listed.
 * recent_play_entries merges all instances, stable-sorts them newest first and cuts the list. Only
 * then does it read each kept card's picture, a world's icon.png or a match in servers.dat.
 * entry_of copies the instance fields every card shares.
 */
#include "instances/recent.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "base/paths.hpp"
#include "instances/servers.hpp"
#include "base/settings.hpp"
#include "instances/shared_options.hpp"

namespace quillomere {

nlohmann::ordered_json recent_entry_json(const RecentEntry& e) {
    nlohmann::ordered_json j;
    j["kind"] = e.kind;
    j["instance_id"] = e.instance_id;
    j["instance_name"] = e.instance_name;
    j["mc_version"] = e.mc_version;
    j["loader"] = std::string(loader_name(e.loader));
    // A missing icon or picture is written as JSON null, so both keys are present.
    j["icon"] = e.icon ? nlohmann::ordered_json(*e.icon) : nlohmann::ordered_json(nullptr);
    j["target"] = e.target;
    j["when"] = e.when;
    j["picture"] = e.picture ? nlohmann::ordered_json(*e.picture) : nlohmann::ordered_json(nullptr);
    return j;
}

std::uint64_t file_mtime_secs(const fs::path& path) {
    struct stat st {};
    // stat follows links; a failed stat or a time before 1970 gives 0, which sorts after every
    // real time.
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

namespace {

bool is_regular(const fs::path& path) {
    struct stat st {};
    // Also follows links; a level.dat that is missing or a directory fails this.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

RecentEntry entry_of(const Instance& instance, std::string kind, std::string target, std::uint64_t when) {
    RecentEntry e;
    e.kind = std::move(kind);
    e.instance_id = instance.id;
    e.instance_name = instance.name;
    e.mc_version = instance.mc_version;
    e.loader = instance.loader;
    e.icon = instance.icon;
    e.target = std::move(target);
    e.when = when;
    return e;
}

void collect_worlds(const fs::path& game, const Instance& instance, std::vector<RecentEntry>& out) {
    std::error_code ec;
    // A missing or unreadable saves folder adds no worlds.
    fs::directory_iterator it(game / "saves", ec);
    if (ec) return;
    std::size_t examined = 0;
    // A failed increment sets ec and ends the listing, keeping the worlds already found.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Entries are counted before any filtering, so in a folder of 250 entries only the first
        // 200 in directory order are candidates, whether they turn out valid or not.
        if (examined == kRecentWorldsExamined) break;
        ++examined;
        const fs::path dir = it->path();
        std::string name = lossy_utf8(dir.filename().native());
        // The check runs on the decoded name, which is what target stores, while world_dir keeps
        // the path as found on disk.
        if (!is_safe_file_name(name)) continue;
        const fs::path level = dir / "level.dat";
        if (!is_regular(level)) continue;
        // A world's time is the mtime of its level.dat.
        RecentEntry e = entry_of(instance, "world", std::move(name), file_mtime_secs(level));
        e.world_dir = dir;
        out.push_back(std::move(e));
    }
}

}  // namespace

std::vector<RecentEntry> recent_entries_of(const fs::path& root, const Instance& instance) {
    std::vector<RecentEntry> out;
    const fs::path game = instance_game_dir(root, instance.id);
    collect_worlds(game, instance, out);

    // Marks where server entries begin, so the lastServer check below compares only against
    // servers, never world names.
    const std::size_t first_server = out.size();
    for (PlayedServer& s : read_played_servers(root, instance.id))
        out.push_back(entry_of(instance, "server", std::move(s.address), s.when));

    auto options = read_regular_file_capped(game / "options.txt", kMaxRecordFileBytes);
    // An unreadable, oversized or non-UTF-8 options file adds nothing, but the worlds and recorded
    // servers are still returned.
    if (!options || !is_valid_utf8(*options)) return out;
    std::string_view text = *options;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("lastServer:")) {
            // 11 is the length of "lastServer:".
            const std::string value = trim_unicode_space(line.substr(11));
            // The comparison is exact text, so "host" and "host:25565" count as two servers here.
            const bool known = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first_server), out.end(),
                                           [&](const RecentEntry& e) { return e.target == value; });
            if (!value.empty() && is_valid_server_address(value) && !known)
                out.push_back(entry_of(instance, "server", value, file_mtime_secs(game / "options.txt")));
            break;  // only the first such line counts
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::optional<std::string> world_picture(const fs::path& world_dir) {
    auto bytes = read_regular_file_capped(world_dir / "icon.png", kWorldIconMaxBytes);
    if (!bytes) return std::nullopt;
    return "data:image/png;base64," + base64_encode(*bytes);
}

std::vector<RecentEntry> recent_play_entries(const fs::path& root, const std::vector<Instance>& instances,
                                             std::uint64_t limit, const PictureReadObserver& observer) {
    std::vector<RecentEntry> all;
    for (const Instance& instance : instances) {
        auto entries = recent_entries_of(root, instance);
        std::move(entries.begin(), entries.end(), std::back_inserter(all));
    }
    // Stable, so equal times keep collection order: instance order, then worlds, recorded servers
    // and the last server.
    std::stable_sort(all.begin(), all.end(), [](const RecentEntry& a, const RecentEntry& b) { return a.when > b.when; });
    // The cut comes before any picture is read: only the cards shown need one.
    all.resize(std::min<std::uint64_t>({limit, kRecentMaxEntries, all.size()}));
    for (RecentEntry& e : all) {
        if (e.kind == "world") {
            // The observer runs before the read, whether or not the file exists.
            if (observer) observer(e.world_dir / "icon.png");
            e.picture = world_picture(e.world_dir);
        } else {
            if (observer) observer(instance_game_dir(root, e.instance_id) / "servers.dat");
            // A missing servers.dat or no matching server leaves the picture empty.
            e.picture = server_picture(root, e.instance_id, e.target);
        }
    }
    return all;
}

Result<std::vector<RecentEntry>> recent_play(const fs::path& root, std::uint64_t limit) {
    // Only a failure to load the instance list is an error; trouble inside one instance's folders
    // merely drops cards.
    QM_TRY(auto instances, load_instances(root));
    return recent_play_entries(root, instances, limit);
}

}  // namespace quillomere
