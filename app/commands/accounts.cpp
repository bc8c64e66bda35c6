// Microsoft accounts and skins.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult list_accounts(App&) {
    return not_available("list_accounts");
}

CommandResult ms_login(App&) {
    return not_available("ms_login");
}

CommandResult player_info(App&) {
    return not_available("player_info");
}

CommandResult refresh_skin(App&) {
    return not_available("refresh_skin");
}

CommandResult refresh_account_skins(App&) {
    return not_available("refresh_account_skins");
}

CommandResult remove_account(App&, const std::string&) {
    return not_available("remove_account");
}

}  // namespace quillomere::commands
