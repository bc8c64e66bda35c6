/*
 * Maps the five loader kinds to their lower-case names and back; parse_loader and the JSON reader
 * both go through loader_name, so the names live in one switch.
 */
#include "game/loader.hpp"

#include <string>

namespace quillomere {

std::string_view loader_name(Loader loader) {
    switch (loader) {
        case Loader::vanilla: return "vanilla";
        case Loader::fabric: return "fabric";
        case Loader::quilt: return "quilt";
        case Loader::forge: return "forge";
        case Loader::neoforge: return "neoforge";
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer.
    return "vanilla";
}

std::optional<Loader> parse_loader(std::string_view text) {
    for (Loader l : {Loader::vanilla, Loader::fabric, Loader::quilt, Loader::forge, Loader::neoforge})
        if (loader_name(l) == text) return l;
    return std::nullopt;
}

Status read_json(const JsonValue& v, Loader& out) {
    const std::string* s = v.as_string();
    if (!s) return fail("invalid type: " + v.describe() + ", expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`");
    auto loader = parse_loader(*s);
    // A string that names no kind, such as "Fabric", fails with the five accepted names listed.
    if (!loader)
        return fail("unknown variant `" + *s + "`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`");
    out = *loader;
    return {};
}

}  // namespace quillomere
