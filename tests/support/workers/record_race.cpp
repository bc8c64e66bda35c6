// qm-record-race: one of two processes that change the same record on one
// data root at the same time, through the stores' own read-change-write
// routines, so a test can count the changes that got lost.
//
//   qm-record-race <store> <root> <tag> <rounds> <gate>
//   qm-record-race hold <lock file> <gate>
//   qm-record-race install_mod <root> <id> <project> <port> <ca file> [<commit step> <nth>]
//   qm-record-race install_content <root> <id> <kind> <project> <world or -> <port> <ca file> [<commit step> <nth>]
//   qm-record-race update_mods <root> <id> <file> <port> <ca file> <step>
//
// It opens the gate (a named pipe the test holds open), prints "ready" (or,
// for "hold", takes the lock and prints "held"), and waits for one byte from
// the gate. Then it runs its rounds (or, for "hold", lets the lock go) and
// exits 0; a failed step prints its error text on standard error and exits 1.
// "install_mod" installs a Modrinth mod with its dependencies into the
// instance, its client sent to the loopback service on <port> that the CA
// in <ca file> vouches for, and prints the reply as "ok <reply>" or
// "error <text>" (exit 0 either way); "install_content" likewise installs
// a Modrinth resource pack, shader or data pack (into the world given).
// With a commit step (staging.hpp `CommitStep`) either install kills itself
// (SIGKILL) when its commit reaches that step the nth time.
// "update_mods" updates the one mod file the same way and kills itself
// (SIGKILL) once the update reaches the numbered step of its switch
// (mod_update.hpp `UpdateStep`); a step past the last lets it end as
// install_mod does.
// Each round makes one change that a later check can find: see
// tests/support/record_race.hpp for the stores and what they must show.
//
// A lock wait of a minute: the test checks that nothing is lost, not how
// long a process waits behind the other's many rounds.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "accounts/stored.hpp"
#include "base/fsutil.hpp"
#include "base/settings.hpp"
#include "content/groups.hpp"
#include "content/metadata.hpp"
#include "content/content_install.hpp"
#include "content/missing.hpp"
#include "content/mod_install.hpp"
#include "content/mod_update.hpp"
#include "content/staging.hpp"
#include "instances/instance.hpp"
#include "instances/shared_options.hpp"
#include "net/hosts.hpp"
#include "net/http.hpp"

using namespace quillomere;

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "qm-record-race: %s\n", what.c_str());
    std::exit(1);
}

void check(const Status& s, const std::string& step) {
    if (!s) die(step + ": " + s.error().text());
}

// Opens the gate before saying so: the test's byte then always finds a reader.
int open_gate(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die(std::string("gate: ") + path);
    return fd;
}

void wait_at_gate(int gate) {
    char byte = 0;
    while (::read(gate, &byte, 1) < 0) {
    }
    ::close(gate);
}

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void race_accounts(const fs::path& root, const std::string& tag, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        const std::string uuid = tag + "-" + std::to_string(i);
        check(store_account(root, Stored{uuid, "Player " + uuid, "token-" + uuid}), "store " + uuid);
        if (i % 2 == 0) check(remove_stored_account(root, uuid), "remove " + uuid);
        // A launch's token refresh of this process's own account.
        const Stored refreshed{tag + "-main", "Main " + tag, "token-" + tag + "-main-" + std::to_string(i)};
        auto stored = store_refreshed_account(root, refreshed);
        if (!stored) die("refresh: " + stored.error().text());
        if (!*stored) die("refresh: " + refreshed.uuid + " is gone");
    }
}

void race_settings(const fs::path& root, const std::string& tag, int rounds) {
    SettingsState state;
    state.value = load_settings(root);
    for (int i = 0; i < rounds; ++i) {
        const std::string mark = tag + "-" + std::to_string(i);
        // What the page sends: its whole record with one change merged in.
        Settings record;
        {
            std::lock_guard hold(state.lock);
            record = state.value;
        }
        record.modules[mark] = true;
        if (tag == "a") record.extra_jvm_args = mark;
        auto saved = save_settings(root, state, record, {});
        if (!saved) die("save " + mark + ": " + saved.error().text());
        // A sign-in of this process's player.
        if (tag == "b") check(set_active_account(root, state, mark), "sign in " + mark);
    }
}

void race_instance(const fs::path& root, const std::string& tag, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        check(add_playtime(root, "race", 1), "play time");
        if (tag == "a") check(set_instance_memory(root, "race", 1024 + i), "memory");
        else check(rename_instance(root, "race", "Race " + tag + " " + std::to_string(i)), "rename");
    }
}

void race_mods(const fs::path& root, const std::string& tag, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        const std::string file = tag + "-" + std::to_string(i) + ".jar";
        check(update_mod_entries(root, "race",
                                 [&](ModEntries& entries) {
                                     entries.insert_or_assign(file, Entry{"P" + file, "Mod " + file, {}, true});
                                     return true;
                                 }),
              "mods.json " + file);
    }
}

void race_groups(const fs::path& root, const std::string& tag, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        const std::string file = tag + "-" + std::to_string(i) + ".jar";
        check(set_content_group(root, "race", {file}, "Group " + tag), "groups.json " + file);
    }
}

void race_missing(const fs::path& root, const std::string& tag, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        const std::string file = tag + "-" + std::to_string(i) + ".jar";
        check(dismiss_missing(root, "race", file), "missing.json " + file);
    }
}

void race_shared_options(const fs::path& root, const std::string& tag, int rounds) {
    auto instance = load_instance(root, "race-" + tag);
    if (!instance) die("instance: " + instance.error().text());
    const fs::path options = instance_game_dir(root, instance->id) / "options.txt";
    for (int i = 0; i < rounds; ++i) {
        // The game wrote one new key; its end copies the options to the store.
        const std::string key = "key_" + tag + "_" + std::to_string(i);
        check(atomic_write(options, json_tmp_path(options), key + ":1\n"), "options.txt");
        auto saved = save_shared_options(root, *instance);
        if (!saved) die("save " + key + ": " + saved.error().text());
    }
}

// `kind` "mod" runs install_mod, any other install_content of that kind.
void install(const fs::path& root, const std::string& id, const std::string& kind, const std::string& project,
             const std::string& world, const std::string& port, const fs::path& ca_file) {
    auto ca = read_file(ca_file);
    if (!ca) die("ca: " + ca.error().text());
    TransportOverride transport;
    for (auto host : hosts::kAllHosts) transport.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + port);
    transport.extra_ca_pem = std::move(*ca);
    transport.retry.first_pause = std::chrono::milliseconds(1);
    auto client = build_http_client_for_tests(std::move(transport));
    if (!client) die("client: " + client.error().text());
    auto reply = kind == "mod" ? install_mod(*client, root, id, project, "modrinth", true,
                                             [] { return Result<CfConfig>(fail("no CurseForge here")); })
                               : install_content(*client, root, id, kind, project,
                                                 world == "-" ? std::nullopt : std::optional<std::string>(world));
    if (reply) std::printf("ok %s\n", reply->c_str());
    else std::printf("error %s\n", reply.error().text().c_str());
}

void update(const fs::path& root, const std::string& id, const std::string& file, const std::string& port,
            const fs::path& ca_file, int kill_at) {
    auto ca = read_file(ca_file);
    if (!ca) die("ca: " + ca.error().text());
    TransportOverride transport;
    for (auto host : hosts::kAllHosts) transport.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + port);
    transport.extra_ca_pem = std::move(*ca);
    auto client = build_http_client_for_tests(std::move(transport));
    if (!client) die("client: " + client.error().text());
    set_update_step_hook([kill_at](UpdateStep step) {
        if (static_cast<int>(step) == kill_at) ::raise(SIGKILL);
    });
    auto updated = update_mods(root, *client, id, {file});
    if (updated) std::printf("ok %zu updated\n", updated->size());
    else std::printf("error %s\n", updated.error().text().c_str());
}

// Kills this process (SIGKILL) when a commit reaches the step numbered
// `kill_at` the `nth` time.
void kill_at_commit_step(const char* kill_at, const char* nth) {
    set_commit_step_hook([step = std::atoi(kill_at), nth = std::atoi(nth), seen = 0](CommitStep reached) mutable {
        if (static_cast<int>(reached) == step && ++seen == nth) ::raise(SIGKILL);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 7 || argc == 9) && std::string(argv[1]) == "install_mod") {
        if (argc == 9) kill_at_commit_step(argv[7], argv[8]);
        install(argv[2], argv[3], "mod", argv[4], "-", argv[5], argv[6]);
        return 0;
    }
    if ((argc == 9 || argc == 11) && std::string(argv[1]) == "install_content") {
        if (argc == 11) kill_at_commit_step(argv[9], argv[10]);
        install(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]);
        return 0;
    }
    if (argc == 8 && std::string(argv[1]) == "update_mods") {
        update(argv[2], argv[3], argv[4], argv[5], argv[6], std::atoi(argv[7]));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "hold") {
        int gate = open_gate(argv[3]);
        auto lock = FileLock::acquire(argv[2], 0600, "the held record", std::chrono::seconds(60));
        if (!lock) die("hold: " + lock.error().text());
        say("held");
        wait_at_gate(gate);
        return 0;
    }
    if (argc != 6)
        die("usage: qm-record-race <store> <root> <tag> <rounds> <gate> | hold <lock file> <gate> | install_mod <root> "
            "<id> <project> <port> <ca file> [<commit step> <nth>] | install_content <root> <id> <kind> <project> <world or -> <port> "
            "<ca file> [<commit step> <nth>] | update_mods <root> <id> <file> <port> <ca file> <step>");
    const std::string store = argv[1];
    const fs::path root = argv[2];
    const std::string tag = argv[3];
    const int rounds = std::atoi(argv[4]);
    set_record_lock_wait(std::chrono::seconds(60));
    int gate = open_gate(argv[5]);
    say("ready");
    wait_at_gate(gate);
    if (store == "accounts") race_accounts(root, tag, rounds);
    else if (store == "settings") race_settings(root, tag, rounds);
    else if (store == "instance") race_instance(root, tag, rounds);
    else if (store == "mods") race_mods(root, tag, rounds);
    else if (store == "groups") race_groups(root, tag, rounds);
    else if (store == "missing") race_missing(root, tag, rounds);
    else if (store == "shared") race_shared_options(root, tag, rounds);
    else die("unknown store " + store);
    return 0;
}
