/*
 * Builds the Java command line for a launch. build_launch_command runs ensure_session on its own
 * thread while prepare_game runs on the caller's thread, and both share one stop source. Once both
 * have ended, launch_arguments joins the libraries into the class path, fills the placeholder
 * table from the prepared version and the session, and substitutes it into the JVM words, the main
 * class and the game words. The first error from either half becomes the result.
 */
#include "launch/launch_command.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "accounts/stored.hpp"
#include "base/text.hpp"
#include "game/install.hpp"
#include "game/rules.hpp"

namespace quillomere {

std::vector<std::string> memory_arguments(std::uint32_t m) {
    // Worked values: m = 1024 gives -Xms256M; m = 4096 gives 1024; m = 200 gives max(50, 256) =
    // 256, then min(256, 200) = 200.
    const std::uint32_t initial = std::min(std::max<std::uint32_t>(m / 4, 256), m);
    return {"-Xmx" + std::to_string(m) + "M", "-Xms" + std::to_string(initial) + "M"};
}

namespace {

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

}  // namespace

Result<std::string> class_path(const fs::path& root, const Prepared& prepared) {
    QM_TRY(fs::path client_jar, client_jar_path(root, prepared.version));
    std::string out;
    for (const LibraryFile& lib : prepared.libraries) {
        // Only libraries marked for the class path go in. Each one brings its own ":" before the
        // next entry, so the client jar closes the list without a trailing separator.
        if (!lib.classpath) continue;
        out += path_text(lib.download.dest);
        out += ':';
    }
    out += path_text(client_jar);
    return out;
}

Placeholders placeholder_table(const fs::path& root, const Prepared& prepared, const Session& session,
                               const std::string& class_path) {
    const VersionJson& v = prepared.version;
    // The asset index name is the version's assetIndex id, else its "assets" field, else "legacy".
    const std::string index = v.assetIndex ? v.assetIndex->id : v.assets ? *v.assets : std::string("legacy");
    const fs::path assets = root / "assets";
    // The two old index names read their assets from assets/virtual/<index>; every other index
    // uses the assets folder itself.
    const bool virtual_assets = index == "legacy" || index == "pre-1.6";
    return {
        {"auth_player_name", session.name},
        {"version_name", v.id},
        {"game_directory", path_text(prepared.game_dir)},
        {"assets_root", path_text(assets)},
        {"game_assets", path_text(virtual_assets ? assets / "virtual" / index : assets)},
        {"assets_index_name", index},
        {"auth_uuid", session.uuid},
        {"auth_access_token", session.access_token},
        {"auth_xuid", "0"},
        {"clientid", "0"},
        {"user_type", session.user_type},
        {"user_properties", "{}"},
        {"version_type", v.type},
        {"natives_directory", path_text(prepared.natives_dir)},
        {"launcher_name", kLauncherName},
        {"launcher_version", kLauncherVersion},
        {"classpath", class_path},
        {"classpath_separator", ":"},
        {"library_directory", path_text(root / "libraries")},
    };
}

std::string substitute_placeholders(std::string_view text, const Placeholders& table) {
    std::string out(text);
    // A text with no "${" is returned as is, without walking the table.
    if (out.find("${") == std::string::npos) return out;
    for (const auto& [name, value] : table) {
        const std::string word = "${" + name + "}";
        // The search resumes after the inserted value, so a value that holds its own placeholder
        // (for example "${x}" for x) is not replaced again and the loop ends.
        for (std::size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + value.size())) {
            out.replace(at, word.size(), value);
        }
    }
    return out;
}

Result<std::vector<std::string>> launch_arguments(const fs::path& root, const Settings& settings,
                                                  const Instance& instance, const Prepared& prepared,
                                                  const Session& session) {
    QM_TRY(std::string cp, class_path(root, prepared));
    const Placeholders table = placeholder_table(root, prepared, session, cp);
    const VersionJson& v = prepared.version;

    // The instance's memory wins over the settings' default.
    std::vector<std::string> jvm = memory_arguments(instance.memory_mb.value_or(settings.default_memory_mb));
    for (std::string& word : split_unicode_space(settings.extra_jvm_args)) jvm.push_back(std::move(word));
    if (instance.jvm_args) {
        for (std::string& word : split_unicode_space(*instance.jvm_args)) jvm.push_back(std::move(word));
    }
    // Versions with argument lists bring their own library-path and class-path words. Older
    // versions get the three words here, which the substitution then fills in.
    if (v.arguments) {
        for (std::string& arg : collect_arguments(v.arguments->jvm, false)) jvm.push_back(std::move(arg));
    } else {
        jvm.insert(jvm.end(), {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"});
    }

    std::vector<std::string> args;
    args.reserve(jvm.size() + 32);
    // The user's extra words are substituted too, so they may use the same "${name}" forms.
    for (const std::string& arg : jvm) args.push_back(substitute_placeholders(arg, table));
    args.push_back(v.mainClass);
    const std::vector<std::string> game = v.arguments        ? collect_arguments(v.arguments->game, false)
                                          : v.minecraftArguments ? split_unicode_space(*v.minecraftArguments)
                                                                 : std::vector<std::string>{};
    for (const std::string& arg : game) args.push_back(substitute_placeholders(arg, table));
    return args;
}

Result<Session> ensure_session(const fs::path& root, const HttpClient& client, SessionCache& cache,
                               const Settings& settings, std::stop_token stop) {
    const std::vector<Stored> accounts = load_accounts(root);
    // With no active account, or one not found among the stored accounts, this fails before any
    // network call.
    if (!settings.active_account) return fail(kLoginRequired);
    const std::string& uuid = *settings.active_account;
    if (std::none_of(accounts.begin(), accounts.end(), [&](const Stored& s) { return s.uuid == uuid; }))
        return fail(kLoginRequired);
    return refresh_session(root, client, cache, uuid, settings.ms_client_id, stop);
}

Result<LaunchCommand> build_launch_command(EventSink& events, const fs::path& root, const HttpClient& client,
                                           SessionCache& sessions, const Settings& settings,
                                           const Instance& instance, unsigned copy, const LoaderSetup& setup,
                                           std::stop_token stop) {
    // One stop for both halves: the launch's own, or the first failure.
    std::stop_source halves;
    // The launch's stop is relayed into halves, so it reaches both halves through the same token
    // that a failure also trips.
    std::stop_callback relay(stop, [&halves] { halves.request_stop(); });

    std::mutex first_lock;
    std::optional<Error> first_failure;
    // Only the first error is kept. Later ones are usually the other half's "cancelled" caused by
    // this stop.
    auto failed = [&](const Error& error) {
        std::lock_guard guard(first_lock);
        if (!first_failure) first_failure = error;
        halves.request_stop();
    };

    std::optional<Result<Session>> session;
    {
        // The lambda captures by reference. session is written on this thread and only read after
        // the join below.
        std::jthread session_half([&] {
            session = ensure_session(root, client, sessions, settings, halves.get_token());
            if (!*session) failed(session->error());
        });
        Result<Prepared> prepared =
            prepare_game(instance, settings, root, client, events, copy, setup, halves.get_token());
        if (!prepared) failed(prepared.error());
        // The join comes before session or first_failure is read. Without it, the thread's writes
        // could race with these reads.
        session_half.join();

        // The caller's stop is checked before first_failure. A stopped launch therefore reports
        // "preparation stopped" even when a half recorded its own cancellation first.
        if (stop.stop_requested()) return fail(kPreparationStopped);
        if (first_failure) return std::unexpected(*first_failure);

        // Both halves succeeded here, so prepared and session both hold values.
        QM_TRY(std::vector<std::string> args, launch_arguments(root, settings, instance, *prepared, **session));
        return LaunchCommand{.java = std::move(prepared->java), .args = std::move(args),
                             .dir = std::move(prepared->game_dir)};
    }
}

}  // namespace quillomere
