// The command dispatcher: matches a call's name against the table of
// commands, reads its arguments and runs its handler, at once on the calling
// (user-interface) thread for the seven immediate commands and as one pool
// task for every other command.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "args.hpp"
#include "base/json.hpp"
#include "reply.hpp"

namespace quillomere {

struct CommandCall {
    std::string name;
    JsonValue args;
    Responder reply;
};

// Handles one call. False when the name matches no command; the call has
// then been rejected with "Command <name> not found". True means the call is
// answered, now (immediate commands) or when its task ends.
bool dispatch_command(App& app, CommandCall call);

// Runs the work of one call on the App's task pool and returns at once.
void spawn_command_task(App& app, CommandCall call);

// The table, for tests and documentation.
struct CommandEntry {
    std::string_view name;
    bool immediate;  // answered on the user-interface thread
    CommandResult (*run)(App& app, const Args& args);
};
std::span<const CommandEntry> command_table();
const CommandEntry* find_command(std::string_view name);

}  // namespace quillomere
