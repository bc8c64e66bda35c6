// libFuzzer target: the catalogue record readers and the project-details
// mapping. Each input is read by every reader; a reader may refuse it, but a
// read must never crash, and what the mapping gives must obey its own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalogues/curseforge.hpp"
#include "catalogues/details.hpp"
#include "catalogues/modrinth.hpp"

namespace {

using namespace quillomere;

template <class T>
void read_as(const JsonValue& value) {
    T out{};
    (void)read_json(value, out);
}

void check(const ProjectDetails& d) {
    if (d.icon && !is_allowed_image_url(*d.icon)) std::abort();
    for (const GalleryImage& g : d.gallery)
        if (!is_allowed_image_url(g.url)) std::abort();
    for (const ProjectLink& l : d.links)
        if (!https_link(l.url)) std::abort();
    if (d.page_url && !https_link(*d.page_url)) std::abort();
    for (std::size_t i = 1; i < d.game_versions.size(); ++i)
        if (d.game_versions[i] == d.game_versions[i - 1]) std::abort();
    (void)to_compact(to_json(d));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = parse_json(text);
    if (!value) return 0;
    read_as<modrinth::SearchResult>(*value);
    read_as<std::vector<modrinth::Version>>(*value);
    read_as<modrinth::VersionMap>(*value);
    read_as<std::vector<modrinth::Project>>(*value);
    read_as<curseforge::Data<curseforge::Mod>>(*value);
    read_as<curseforge::Data<curseforge::FileInfo>>(*value);
    check(modrinth_details(*value));
    const JsonValue* mod = value->is_object() ? value->find("data") : nullptr;
    check(curseforge_details(mod ? *mod : *value, std::string(text.substr(0, 64))));
    return 0;
}
