// Every fixed delay of the game supervision, the loader installer, the Java
// probe and the Discord client, in one struct. The defaults are the
// production values; tests pass a scaled-down copy instead of changing them.
#pragma once

#include <chrono>

namespace quillomere {

struct Timing {
    using ms = std::chrono::milliseconds;

    // Output pumps: each stream sends at most one "game-log" batch per tick.
    ms pump_tick{100};
    // Main-copy watcher: play time and "running.json" refreshed every tick.
    ms watcher_tick{60'000};
    // Re-attach monitor: how often it checks the process.
    ms monitor_tick{2'000};
    // Re-attach monitor: play time and "running.json" saved once this much
    // has passed since the last save.
    ms monitor_save_every{60'000};
    // Re-attach monitor after the first stop: "-KILL" at each check from
    // this long after it ...
    ms monitor_kill_after{10'000};
    // ... and the game taken as ended at the first check this long after it.
    ms monitor_give_up_after{15'000};
    // "close" after start: the launcher exits this long after the game started.
    ms exit_delay{2'500};
    // A Forge or NeoForge installer run is killed when it runs this long.
    ms installer_deadline{900'000};
    // A "java -version" probe is killed when it runs this long.
    ms java_probe_limit{10'000};
    // Discord: the socket search, each frame write and the handshake answer.
    ms discord_deadline{3'000};
    // Discord: the pause before the next search after a failure.
    ms discord_retry{15'000};

    // Every delay divided by `factor` (at least 1 ms each), keeping their
    // proportions; for tests.
    Timing divided_by(unsigned factor) const;
};

}  // namespace quillomere
