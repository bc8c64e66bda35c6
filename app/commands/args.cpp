/*
 * Looks up argument keys and formats the failure text that every Args reader returns.
 */
#include "args.hpp"

namespace quillomere {

// A non-object argument value gives null here, so required keys report as missing.
const JsonValue* Args::find(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    return value_.find(key);
}

std::string Args::invalid(std::string_view key, const std::string& why) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + why;
}

}  // namespace quillomere
