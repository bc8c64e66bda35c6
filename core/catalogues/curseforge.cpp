/*
 * Reads CurseForge catalogue replies into the record structs and holds the helpers that need no
 * network: picking the access config from the settings, mapping a loader to its catalogue code,
 * parsing a project id and turning a download count into a whole number. Each read_json opens the
 * value with ObjectReader and then reads its keys one by one. The first key that fails ends the
 * read through QM_TRY_STATUS, so any fields read before it stay set in `out`.
 */
#include "catalogues/curseforge.hpp"

#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace quillomere {

namespace curseforge {

// Keys with a default may be missing but not null; only optional fields take null.
Status read_json(const JsonValue& v, Logo& out) {
    // A value that ObjectReader::open rejects ends the read before any field of `out` is touched.
    QM_TRY(auto r, ObjectReader::open(v, "struct Logo"));
    QM_TRY_STATUS(r.required("thumbnailUrl", out.thumbnailUrl));
    return {};
}

Status read_json(const JsonValue& v, Links& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Links"));
    QM_TRY_STATUS(r.optional("websiteUrl", out.websiteUrl));
    return {};
}

// downloadCount is read as a double; curseforge_download_count turns it into a whole number where
// it is shown.
Status read_json(const JsonValue& v, Mod& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Mod"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.required("name", out.name));
    QM_TRY_STATUS(r.required("summary", out.summary));
    QM_TRY_STATUS(r.required("downloadCount", out.downloadCount));
    QM_TRY_STATUS(r.optional("logo", out.logo));
    QM_TRY_STATUS(r.optional("classId", out.classId));
    QM_TRY_STATUS(r.optional("links", out.links));
    return {};
}

Status read_json(const JsonValue& v, FileHash& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct FileHash"));
    QM_TRY_STATUS(r.required("value", out.value));
    QM_TRY_STATUS(r.required("algo", out.algo));
    return {};
}

Status read_json(const JsonValue& v, Dependency& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Dependency"));
    QM_TRY_STATUS(r.required("modId", out.modId));
    QM_TRY_STATUS(r.required("relationType", out.relationType));
    return {};
}

Status read_json(const JsonValue& v, FileInfo& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct FileInfo"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.required("modId", out.modId));
    QM_TRY_STATUS(r.required("fileName", out.fileName));
    QM_TRY_STATUS(r.optional("downloadUrl", out.downloadUrl));
    QM_TRY_STATUS(r.required("fileLength", out.fileLength));
    QM_TRY_STATUS(r.optional("hashes", out.hashes));
    QM_TRY_STATUS(r.optional("gameVersions", out.gameVersions));
    QM_TRY_STATUS(r.optional("releaseType", out.releaseType));
    QM_TRY_STATUS(r.optional("dependencies", out.dependencies));
    return {};
}

}  // namespace curseforge

// Trace: enabled with key " abc " gives the API base and "abc". Enabled with a key of only white
// space and the proxy on gives the proxy base and an empty key. With the proxy off, that same
// blank key fails as switched off.
Result<CfConfig> curseforge_config(const Settings& settings) {
    if (!settings.curseforge_enabled) return fail(kCurseForgeSwitchedOff);
    std::string key = trim_unicode_space(settings.curseforge_key);
    if (!key.empty()) return CfConfig{kCurseForgeApiBase, std::move(key)};
    if (!settings.curseforge_proxy) return fail(kCurseForgeSwitchedOff);
    return CfConfig{kCurseForgeProxyBase, ""};
}

// Vanilla breaks out of the switch and reaches the failure below, as does any Loader value the
// switch does not list.
Result<std::uint32_t> curseforge_loader_code(Loader loader) {
    switch (loader) {
        case Loader::vanilla: break;
        case Loader::fabric: return 4;
        case Loader::quilt: return 5;
        case Loader::forge: return 1;
        case Loader::neoforge: return 6;
    }
    return fail("Vanilla loads no mods");
}

// Trace: "+42" gives 42; "+" and "-1" give invalid digit; "4294967296" gives too large. The scan
// goes on after an overflow, so "99999999999x" reports the invalid digit, not the size.
Result<std::uint32_t> parse_curseforge_id(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Clamping to the limit plus one keeps the next value*10+9 near 4.3e10, well inside 64
        // bits.
        if (value > 0xFFFFFFFFull) {
            too_large = true;
            value = 0xFFFFFFFFull + 1;  // stays above the limit, never overflows
        }
    }
    if (too_large) return fail("number too large to fit in target type");
    return static_cast<std::uint32_t>(value);
}

// -0.0 also fails `count > 0` and gives 0. 12.9 gives 12. Values from 2^64 up are caught before
// the cast, because casting an out-of-range double to an integer is undefined.
std::uint64_t curseforge_download_count(double count) {
    if (std::isnan(count) || count <= 0) return 0;
    // 2^64 is exactly representable; every double below it fits after truncation.
    if (count >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(count);
}

}  // namespace quillomere
