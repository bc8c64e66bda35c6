// The mod-loader kind of an instance. It lives with the game files because
// the catalogues, the loader installers and the instance store all name it.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace quillomere {

// Written as its lower-case name.
enum class Loader { vanilla, fabric, quilt, forge, neoforge };

// "vanilla", "fabric", "quilt", "forge" or "neoforge".
std::string_view loader_name(Loader loader);
// Exact, case-sensitive match of the five names; anything else is nullopt.
std::optional<Loader> parse_loader(std::string_view text);
Status read_json(const JsonValue& v, Loader& out);

}  // namespace quillomere
