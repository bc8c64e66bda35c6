// libFuzzer target: the Modrinth pack index reader. Any input may be
// refused, but a read must never crash, and what it gives must obey the
// reader's own rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "packs/mr_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillomere;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto index = parse_mr_index(text);
    auto listed = read_mr_index(text);
    if (index.has_value() != listed.has_value()) std::abort();
    if (!index) {
        if (!index.error().text().starts_with("invalid modrinth.index.json")) std::abort();
        return 0;
    }
    std::size_t client = 0;
    for (const MrFile& f : index->files) client += is_client_file(f);
    if (listed->size() != client) std::abort();
    PackLoader loader = mr_pack_loader(index->dependencies);
    if (loader.loader == Loader::vanilla && loader.version) std::abort();
    return 0;
}
