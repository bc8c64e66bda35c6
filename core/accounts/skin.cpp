/*
 * Keeps one skin image and its meta file per account under the cache directory. fetch_skin first
 * uses the cached pair while the image is fresh and its meta file reads. Otherwise it asks the
 * profile service, keeps the profile's skin URL only if skin_texture_url accepts its host,
 * downloads and checks the image, then writes the image before the meta file. cached_skin_slim and
 * cached_skin_data_url only read the cache and never fetch.
 */
#include "accounts/skin.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"

namespace quillomere {

namespace {

// The meta file is one tiny object; anything larger is not ours.
constexpr std::uint64_t kMaxMetaBytes = 4096;

fs::path meta_path_of(const fs::path& image) { return with_extension(image, "json"); }

// SkinInfo {slim}: the key is required, other keys are ignored.
std::optional<bool> read_skin_info(const fs::path& meta) {
    // The read is capped, so an oversized meta file reads as absent and is not loaded into memory.
    auto text = read_regular_file_capped(meta, kMaxMetaBytes);
    if (!text) return std::nullopt;
    auto value = parse_json(*text);
    if (!value) return std::nullopt;
    auto reader = ObjectReader::open(*value);
    if (!reader) return std::nullopt;
    bool slim = false;
    // A meta file without a boolean "slim" also gives nothing, which makes fetch_skin fetch again.
    if (!reader->required("slim", slim)) return std::nullopt;
    return slim;
}

}  // namespace

Result<fs::path> skin_path(const fs::path& root, std::string_view uuid) {
    auto key = skin_key(uuid);
    if (!key) return fail(skins::kBadUuid);
    return root / "cache" / "skins" / (*key + ".png");
}

Result<SkinFetch> fetch_skin(const fs::path& root, const HttpClient& client, std::string_view uuid,
                             std::stop_token stop, fs::file_time_type now) {
    QM_TRY(fs::path image, skin_path(root, uuid));
    fs::path meta = meta_path_of(image);

    // A fresh cached skin answers without any request.
    std::error_code ec;
    // Any error reading the time or the file type skips the cache and goes to the network.
    auto modified = fs::last_write_time(image, ec);
    if (!ec && fs::is_regular_file(image, ec) && is_skin_fresh(modified, now))
        if (auto slim = read_skin_info(meta)) return SkinFetch{*slim};

    HttpRequest profile_request;
    // skin_path just succeeded for the same uuid, so skin_key yields a value here.
    profile_request.url = std::string(skins::kProfileUrl) + *skin_key(uuid);
    profile_request.max_body = kJsonBodyCap;
    QM_TRY(HttpResponse profile_resp, client.send(profile_request, stop));
    // Rate limiting is the only non-2xx status reported as an error. Every other one means the
    // player has no skin.
    if (profile_resp.status == 429) return fail(skins::kRateLimited);
    if (profile_resp.status < 200 || profile_resp.status > 299) return SkinFetch{NoSkin{}};
    QM_TRY(JsonValue profile, decode_json_body<JsonValue>(profile_resp.body));

    auto skin = skin_from_profile(to_nlohmann(profile));
    if (!skin) return SkinFetch{NoSkin{}};
    auto texture_url = skin_texture_url(skin->first);
    // A URL on another host is an error, not NoSkin, and nothing is downloaded from it.
    if (!texture_url) return fail(skins::kUnexpectedHost);

    HttpRequest texture_request;
    texture_request.url = *texture_url;
    texture_request.max_body = kSkinImageCap;
    QM_TRY(HttpResponse texture, client.send(texture_request, stop));
    // Unlike the profile request, a failing texture status is an error.
    QM_TRY_STATUS(check_status(texture));
    if (!is_valid_skin_image(texture.body)) return fail(skins::kNotASkin);

    // Through temporary files: a torn image must never pass as fresh.
    QM_TRY_STATUS(create_dirs(image.parent_path()));
    // The image is written before its meta file. If the meta write fails, read_skin_info finds
    // nothing, so the next call fetches again instead of trusting a half-written pair.
    QM_TRY_STATUS(atomic_write(image, json_tmp_path(image), texture.body));
    nlohmann::ordered_json info = {{"slim", skin->second}};
    QM_TRY_STATUS(with_context(atomic_write(meta, json_tmp_path(meta), to_compact(info)), "write skin meta"));
    return SkinFetch{skin->second};
}

std::optional<bool> cached_skin_slim(const fs::path& root, std::string_view uuid) {
    auto image = skin_path(root, uuid);
    if (!image) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*image, ec)) return std::nullopt;
    return read_skin_info(meta_path_of(*image));
}

Result<std::string> cached_skin_data_url(const fs::path& root, std::string_view uuid) {
    QM_TRY(fs::path image, skin_path(root, uuid));
    auto bytes = read_file_capped(image, skins::kMaxImageBytes);
    if (!bytes) {
        // A cached file over the image cap is reported as an invalid skin. Other read errors pass
        // through as they are.
        if (bytes.error().root() == kFileTooLarge) return fail(skins::kCachedNotValid);
        return fail(std::move(bytes.error()));
    }
    if (!is_valid_skin_image(*bytes)) return fail(skins::kCachedNotValid);
    return "data:image/png;base64," + base64_encode(*bytes);
}

}  // namespace quillomere
