// libFuzzer target: the CurseForge manifest reader and its loader rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "packs/cf_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillomere;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = read_cf_manifest(text);
    if (!manifest) {
        // A refused input must carry the reader's "invalid manifest.json" prefix; any other error
        // text aborts, so the fuzzer reports it as a finding.
        if (!manifest.error().text().starts_with("invalid manifest.json")) std::abort();
        return 0;
    }
    PackLoader loader = cf_pack_loader(manifest->minecraft);
    // A vanilla result carries no loader version, and a non-vanilla one is possible only when the
    // manifest lists at least one mod loader.
    if (loader.loader == Loader::vanilla && loader.version) std::abort();
    if (loader.loader != Loader::vanilla && manifest->minecraft.modLoaders.empty()) std::abort();
    return 0;
}
