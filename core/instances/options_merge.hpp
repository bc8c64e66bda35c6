// The line merge of the game's option files ("key:value" lines), kept apart
// from the file work of sync.hpp so the fuzz targets can build it alone.
#pragma once

#include <string>
#include <string_view>

namespace quillomere {

// Keys that belong to one instance and are never taken from the other side of
// a merge: the game's data version, the last server and the resource packs.
bool is_instance_only_key(std::string_view key);

// Merges `incoming` into `base`: base lines keep their order and take the
// incoming value of a key both have (instance-only keys excepted); incoming
// keys the base lacks follow in incoming order. Lines split at "\n" with a
// "\r" before it dropped; the result ends with one "\n".
std::string merge_options(std::string_view base, std::string_view incoming);

}  // namespace quillomere
