/*
 * Exercises exporting an instance to a file, either as a zip backup or as an mrpack, along with
 * the naming helpers around it. The Export fixture creates one fabric instance in a temporary data
 * root. Its lookup() gives export_to_file a callback that counts its calls and answers from the
 * catalogue map, or fails when catalogue_fails is set, so tests can see whether and how often the
 * catalogue was asked. Written archives are read back with libzip through read_zip, and their
 * timestamps are read by scanning the raw central directory bytes in central_times. The long ZIP64
 * tests and the mock HTTPS test check the output against an outside reader and the real request
 * code.
 */
#include "packs/export.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <zip.h>

#include "base/fsutil.hpp"
#include "net/download.hpp"
#include "mock_https.hpp"
#include "content/mods.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// One archive entry as read back: its name, the compression method code that libzip reports
// (compared with ZIP_CM_STORE or ZIP_CM_DEFLATE), and its full uncompressed content.
struct ZipEntryInfo {
    std::string name;
    std::uint16_t method = 0;
    std::string content;
};

// Reads an archive back with libzip, in entry order.
std::vector<ZipEntryInfo> read_zip(const fs::path& path) {
    int err = 0;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks on open, so a malformed archive
    // fails here rather than somewhere in the entry loop.
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    EXPECT_NE(za, nullptr) << "libzip error " << err;
    // EXPECT_NE records the failure but does not return, so this early return keeps the loop from
    // using a null archive; the caller then gets an empty vector, which later
    // ASSERT_FALSE(entries.empty()) checks turn into a stop.
    if (!za) return {};
    std::vector<ZipEntryInfo> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The content buffer is sized from the stat's uncompressed size up front, so zip_fread can
        // fill it in one call.
        ZipEntryInfo e{st.name, st.comp_method, std::string(st.size, '\0')};
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        // A short or failed read returns a count other than st.size and fails this expectation.
        EXPECT_EQ(zip_fread(f, e.content.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        out.push_back(std::move(e));
    }
    zip_close(za);
    return out;
}

// The DOS time and date of every central directory record, read from the bytes.
std::vector<std::pair<std::uint16_t, std::uint16_t>> central_times(const fs::path& path) {
    const std::string bytes = read_text(path);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> out;
    // Reads a little-endian 16-bit value: the bytes 0x34 then 0x12 at `at` give 0x1234.
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                          (static_cast<unsigned char>(bytes[at + 1]) << 8));
    };
    // Each central directory header starts with the signature PK\x01\x02, and the search resumes
    // four bytes past each hit. In that header the last-modified time sits at offset 12 and the
    // date at offset 14.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
        out.emplace_back(u16(at + 12), u16(at + 14));
    return out;
}

// Entry names in archive order, so a whole listing can be compared as one vector.
std::vector<std::string> names(const std::vector<ZipEntryInfo>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Returns a pointer into `entries`, valid only while that vector lives, or nullptr when no entry
// has exactly this name (case and slashes included).
const ZipEntryInfo* find(const std::vector<ZipEntryInfo>& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// export_file_stem keeps letters in any script, all kinds of numeric characters and dashes, and
// replaces every other character with one underscore. So "a.b/c" becomes "a_b_c", the space and
// bracket in " (" become two underscores, and the emoji in "x😀y" becomes a single underscore
// rather than one per UTF-8 byte.
TEST(ExportNames, StemKeepsLettersDigitsAndDashes) {
    struct Case {
        std::string name, stem;
    };
    const Case cases[] = {
        {"Mein Modpack (Kopie)", "Mein_Modpack__Kopie_"},
        {"Über-Welt 2", "Über-Welt_2"},
        {"a.b/c", "a_b_c"},
        {"日本語", "日本語"},
        {"x😀y", "x_y"},
        {"Level² ½", "Level²_½"},         // numbers that are not decimal digits
        {"Ⅻ ٣ १", "Ⅻ_٣_१"},              // Roman numeral, Arabic-Indic and Devanagari digits
    };
    for (const Case& c : cases) EXPECT_EQ(export_file_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(export_default_name("Mein Modpack (Kopie)", ExportFormat::zip), "Mein_Modpack__Kopie_.zip");
    EXPECT_EQ(export_default_name("P", ExportFormat::mrpack), "P.mrpack");
    EXPECT_EQ(export_filter_name(ExportFormat::zip), "Sicherung (zip)");
    EXPECT_EQ(export_filter_name(ExportFormat::mrpack), "Modrinth-Modpack");
    // Format names are matched case-sensitively: "ZIP" is refused just like the unknown "tar".
    EXPECT_FALSE(parse_export_format("ZIP"));
    EXPECT_FALSE(parse_export_format("tar"));
}

// Stored extensions are matched case-insensitively on the last suffix only. A name that is only a
// suffix (".png") or has no dot ("png") does not count, and "jpeg" is not in the set although
// "JPG" is.
TEST(ExportNames, StoredExtensions) {
    struct Case {
        std::string name;
        bool stored;
    };
    const Case cases[] = {{"a.png", true},  {"x.JPG", true},   {"x.jpeg", false}, {"r.0.0.mca", true},
                          {"m.Jar", true},  {"s.ogg", true},   {"i.webp", true},  {"p.zip", true},
                          {".png", false},  {"png", false},    {"b.json", false}, {"a.png.txt", false}};
    for (const Case& c : cases) EXPECT_EQ(is_stored_extension(c.name), c.stored) << c.name;
}

// Each test gets a fresh temp folder holding the data root and an empty out folder, plus one new
// instance created in SetUp.
class Export : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root, out;
    Instance inst;
    // Counts how often the version lookup ran. Tests expect 0 when there is nothing to look up,
    // and 1 for a pack with several mods, which shows that all hashes go in one call.
    int lookups = 0;
    // The lookup's answer, keyed by the SHA-1 that file_sha1 returns for a mod file.
    ModrinthVersionMap catalogue;
    // When set, the lookup returns an error instead of the catalogue, the way an unreachable
    // service would.
    bool catalogue_fails = false;

    void SetUp() override {
        root = dir / "data";
        out = dir / "out";
        fs::create_directories(out);
        // Pins fabric loader 0.15.11, so exports of this instance never need a loader version
        // lookup, and the mrpack index names it under fabric-loader.
        auto created = new_instance(root, "Mein Pack", "1.20.1", Loader::fabric, "0.15.11", std::nullopt, 1000);
        ASSERT_TRUE(created) << created.error().text();
        inst = *created;
    }
    fs::path game() const { return instance_game_dir(root, inst.id); }
    VersionLookup lookup() {
        // The lambda captures `this`, so it must not outlive the fixture. It ignores the requested
        // hashes and always returns the whole catalogue, which leaves it to the export to pick the
        // entries it asked for.
        return [this](const std::vector<std::string>&) -> Result<ModrinthVersionMap> {
            ++lookups;
            if (catalogue_fails) return fail("error sending request");
            return catalogue;
        };
    }
    Status run(ExportFormat format, const fs::path& target) {
        return export_to_file(root, inst.id, format, target, lookup());
    }
    // Builds a version with two files: another jar listed first and the file under test second.
    // Taking the first file would therefore give the wrong URL, so the export has to pick the
    // matching file.
    static modrinth::Version version_with(std::string sha1, std::string url, std::optional<std::string> sha512,
                                          std::uint64_t size) {
        modrinth::Version v;
        v.id = "v";
        modrinth::File other;
        other.url = "https://cdn.modrinth.com/data/other.jar";
        other.hashes.sha1 = "0000000000000000000000000000000000000000";
        other.hashes.sha512 = "00";
        modrinth::File f;
        f.url = std::move(url);
        f.size = size;
        f.hashes.sha1 = std::move(sha1);
        f.hashes.sha512 = std::move(sha512);
        v.files = {other, f};
        return v;
    }
};

// A zip backup puts instance.json first and the game folder under minecraft/. It leaves out logs,
// crash-reports and .cache at the top level only (saves/World/logs stays) and performs no
// catalogue lookup.
TEST_F(Export, BackupHoldsTheRecordAndTheGameFolder) {
    write_text(game() / "logs" / "latest.log", "l");
    write_text(game() / "crash-reports" / "x.txt", "c");
    write_text(game() / ".cache" / "y", "y");
    write_text(game() / "saves" / "World" / "logs" / "z", "z");
    write_text(game() / "screenshots" / "a.png", "png bytes");
    write_text(game() / "config" / "b.json", std::string(5000, '{'));
    write_text(game() / "x.JPG", "jpg");
    write_text(game() / "x.jpeg", "jpeg");
    // Links to a file and to a folder; neither shows up in the listing below, so links are skipped
    // rather than followed.
    fs::create_symlink(game() / "config" / "b.json", game() / "link.json");
    fs::create_directory_symlink(game() / "config", game() / "linkdir");

    const fs::path target = out / "Mein_Pack.zip";
    auto done = run(ExportFormat::zip, target);
    ASSERT_TRUE(done) << done.error().text();
    // After success no temporary file of the Mein_Pack.part family is left in out, and the backup
    // never consulted the catalogue.
    EXPECT_TRUE(temp_files_of(out / "Mein_Pack.part").empty());
    EXPECT_EQ(lookups, 0);

    auto entries = read_zip(target);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "instance.json");
    EXPECT_EQ(entries[0].content, read_text(instance_dir(root, inst.id) / "instance.json"));
    auto got = names(entries);
    // Only the order after the first entry is free, so sorting from begin() + 1 keeps
    // instance.json's fixed first place in the comparison.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"instance.json", "minecraft/config/b.json", "minecraft/saves/World/logs/z",
                                             "minecraft/screenshots/a.png", "minecraft/x.JPG", "minecraft/x.jpeg"}));
    // Store is used for names that is_stored_extension accepts (png, JPG) and deflate for
    // everything else, including jpeg, json and names without an extension.
    const std::map<std::string, std::uint16_t> methods = {
        {"instance.json", ZIP_CM_DEFLATE},     {"minecraft/config/b.json", ZIP_CM_DEFLATE},
        {"minecraft/screenshots/a.png", ZIP_CM_STORE}, {"minecraft/x.JPG", ZIP_CM_STORE},
        {"minecraft/x.jpeg", ZIP_CM_DEFLATE},  {"minecraft/saves/World/logs/z", ZIP_CM_DEFLATE}};
    for (const auto& e : entries) EXPECT_EQ(e.method, methods.at(e.name)) << e.name;
    EXPECT_EQ(find(entries, "minecraft/config/b.json")->content, std::string(5000, '{'));

    // Every central directory record has time 0 and date 33, that is (0 << 9) | (1 << 5) | 1 in
    // DOS packing (year offset, month, day). The modification times of the source files therefore
    // never reach the archive.
    auto times = central_times(target);
    ASSERT_EQ(times.size(), entries.size());
    for (auto [time, date] : times) {
        EXPECT_EQ(time, 0);
        EXPECT_EQ(date, (0 << 9) | (1 << 5) | 1);  // 1980-01-01
    }

    // The same files give the same bytes.
    const fs::path again = out / "again.zip";
    // Fixed timestamps and a fixed entry order are what make a second export of unchanged files
    // equal byte for byte.
    ASSERT_TRUE(run(ExportFormat::zip, again));
    EXPECT_EQ(read_text(again), read_text(target));
}

// The extension check is exact and case-sensitive: "Pack.ZIP", a bare ".zip" and the other
// format's extension are all refused, and the empty out folder shows that nothing was written for
// any of them.
TEST_F(Export, TargetMustCarryTheFormatsExtension) {
    struct Case {
        ExportFormat format;
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {ExportFormat::mrpack, "Pack", "the file must end in .mrpack"},
        {ExportFormat::zip, "Pack.ZIP", "the file must end in .zip"},
        {ExportFormat::zip, ".zip", "the file must end in .zip"},
        {ExportFormat::zip, "Pack.mrpack", "the file must end in .zip"},
        {ExportFormat::mrpack, "Pack.zip", "the file must end in .mrpack"},
    };
    for (const Case& c : cases) {
        auto done = run(c.format, out / c.file);
        ASSERT_FALSE(done) << c.file;
        EXPECT_EQ(done.error().text(), c.error);
    }
    EXPECT_TRUE(fs::is_empty(out));

    // An id containing a path part is refused with its own message, distinct from a well-formed id
    // that does not exist.
    EXPECT_EQ(export_to_file(root, "../x", ExportFormat::zip, out / "a.zip", lookup()).error().text(),
              "bad instance id");
    auto missing = export_to_file(root, "nope", ExportFormat::zip, out / "a.zip", lookup());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("instance not found")) << missing.error().text();
}

// A mod goes into the index only when the catalogue's matching file has an accepted https download
// URL and a sha512. d.jar fails on its URL's host and e.jar on its missing sha512, so both stay in
// overrides next to b.jar, which the catalogue does not know.
TEST_F(Export, PackLinksKnownModsAndCarriesTheRest) {
    const fs::path mods = game() / "mods";
    write_text(mods / "a.jar", "mod a");
    write_text(mods / "b.jar", "mod b");
    // This file has a.jar's bytes and so the same SHA-1, yet it is carried in overrides: disabled
    // files are not linked.
    write_text(mods / "c.jar.disabled", "mod a");  // same content as a.jar, but switched off
    write_text(mods / "d.jar", "mod d");
    write_text(mods / "e.jar", "mod e");
    write_text(mods / "sub" / "f.jar", "mod f");
    write_text(game() / "config" / "x.toml", "x");
    write_text(game() / "resourcepacks" / "r.zip", "r");
    write_text(game() / "kubejs" / "k.js", "k");
    write_text(game() / "saves" / "World" / "level.dat", "w");
    write_text(game() / "options.txt", "fov:1\n");
    write_text(game() / "logs" / "latest.log", "l");

    const std::string sha_a = *file_sha1(mods / "a.jar");
    const std::string sha_d = *file_sha1(mods / "d.jar");
    const std::string sha_e = *file_sha1(mods / "e.jar");
    auto upper = sha_a;
    // The catalogue answers with an uppercase SHA-1 for a.jar. It still matches the local hash and
    // is written to the index exactly as given.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    catalogue[sha_a] = version_with(upper, "https://cdn.modrinth.com/data/AAA/a.jar", "5a5a", 5);
    catalogue[sha_d] = version_with(sha_d, "https://evil.example/d.jar", "5d5d", 5);
    catalogue[sha_e] = version_with(sha_e, "https://cdn.modrinth.com/data/EEE/e.jar", std::nullopt, 5);

    const fs::path target = out / "Pack.mrpack";
    auto done = run(ExportFormat::mrpack, target);
    ASSERT_TRUE(done) << done.error().text();
    // One lookup covers all the mod hashes together.
    EXPECT_EQ(lookups, 1);

    auto entries = read_zip(target);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "modrinth.index.json");
    // The index is pretty-printed with a two-space indent and sorted keys, with no trailing
    // newline. env marks the file required on client and server, the name comes from the instance,
    // and the hashes are copied from the catalogue file unchanged.
    EXPECT_EQ(entries[0].content,
              "{\n"
              "  \"dependencies\": {\n"
              "    \"fabric-loader\": \"0.15.11\",\n"
              "    \"minecraft\": \"1.20.1\"\n"
              "  },\n"
              "  \"files\": [\n"
              "    {\n"
              "      \"downloads\": [\n"
              "        \"https://cdn.modrinth.com/data/AAA/a.jar\"\n"
              "      ],\n"
              "      \"env\": {\n"
              "        \"client\": \"required\",\n"
              "        \"server\": \"required\"\n"
              "      },\n"
              "      \"fileSize\": 5,\n"
              "      \"hashes\": {\n"
              "        \"sha1\": \"" + upper + "\",\n"
              "        \"sha512\": \"5a5a\"\n"
              "      },\n"
              "      \"path\": \"mods/a.jar\"\n"
              "    }\n"
              "  ],\n"
              "  \"formatVersion\": 1,\n"
              "  \"game\": \"minecraft\",\n"
              "  \"name\": \"Mein Pack\",\n"
              "  \"versionId\": \"1.0.0\"\n"
              "}");

    auto got = names(entries);
    // Mods first, then the override folders in their fixed order, options.txt last.
    auto pos = [&](std::string_view n) { return std::find(got.begin(), got.end(), n) - got.begin(); };
    // All five unlinked mods, including the disabled one and the one in a subfolder, come before
    // the first override folder.
    for (const char* n : {"overrides/mods/b.jar", "overrides/mods/c.jar.disabled", "overrides/mods/d.jar",
                          "overrides/mods/e.jar", "overrides/mods/sub/f.jar"})
        EXPECT_LT(pos(n), pos("overrides/config/x.toml")) << n;
    EXPECT_LT(pos("overrides/config/x.toml"), pos("overrides/resourcepacks/r.zip"));
    EXPECT_LT(pos("overrides/resourcepacks/r.zip"), pos("overrides/kubejs/k.js"));
    EXPECT_EQ(got.back(), "overrides/options.txt");
    // Index plus nine overrides: of the eleven files that were not linked, two are left out of the
    // pack.
    EXPECT_EQ(got.size(), 10u);
    // a.jar is linked through the index, so its bytes are not carried a second time.
    EXPECT_EQ(find(entries, "overrides/mods/a.jar"), nullptr);
    // Store or deflate follows the file name inside overrides as well: .zip and .jar are stored,
    // .toml is deflated.
    EXPECT_EQ(find(entries, "overrides/resourcepacks/r.zip")->method, ZIP_CM_STORE);
    EXPECT_EQ(find(entries, "overrides/mods/b.jar")->method, ZIP_CM_STORE);
    EXPECT_EQ(find(entries, "overrides/config/x.toml")->method, ZIP_CM_DEFLATE);
}

// When the lookup fails, the export still succeeds with an empty files list; the error is not
// passed on, and a.jar is carried as an override.
TEST_F(Export, UnreachableCatalogueLeavesEveryModInTheOverrides) {
    write_text(game() / "mods" / "a.jar", "mod a");
    catalogue_fails = true;
    const fs::path target = out / "Pack.mrpack";
    ASSERT_TRUE(run(ExportFormat::mrpack, target));
    auto entries = read_zip(target);
    EXPECT_NE(entries[0].content.find("\"files\": [],"), std::string::npos) << entries[0].content;
    EXPECT_NE(find(entries, "overrides/mods/a.jar"), nullptr);
}

// With no enabled .jar in mods there is nothing to look up, so the callback stays unused. A
// vanilla instance's index lists only the minecraft dependency, and the disabled jar goes into
// overrides.
TEST_F(Export, VanillaPackWithoutModsAsksNoCatalogue) {
    auto vanilla = new_instance(root, "Plain", "1.21", Loader::vanilla, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(vanilla);
    write_text(instance_game_dir(root, vanilla->id) / "mods" / "off.jar.disabled", "x");
    const fs::path target = out / "Plain.mrpack";
    ASSERT_TRUE(export_to_file(root, vanilla->id, ExportFormat::mrpack, target, lookup()));
    EXPECT_EQ(lookups, 0);
    auto entries = read_zip(target);
    EXPECT_EQ(entries[0].content,
              "{\n  \"dependencies\": {\n    \"minecraft\": \"1.21\"\n  },\n  \"files\": [],\n"
              "  \"formatVersion\": 1,\n  \"game\": \"minecraft\",\n  \"name\": \"Plain\",\n"
              "  \"versionId\": \"1.0.0\"\n}");
    EXPECT_EQ(names(entries), (std::vector<std::string>{"modrinth.index.json", "overrides/mods/off.jar.disabled"}));
}

// An instance made in the launcher pins no loader version: its pack names
// the version a launch would choose, asked when the pack is written; without
// an answer the export is refused.
TEST_F(Export, LoaderWithoutVersionTakesTheVersionALaunchWouldChoose) {
    auto quilt = new_instance(root, "Q", "1.20.1", Loader::quilt, std::nullopt, std::nullopt, 5);
    ASSERT_TRUE(quilt);
    struct Case {
        const char* what;
        LoaderVersionLookup loader_version;
        std::optional<std::string> named;  // nothing: refused
    };
    std::vector<std::string> asked;
    // An empty LoaderVersionLookup is treated like a failing one: both refuse with the same
    // message and leave no target file.
    const Case cases[] = {
        {"no look-up", {}, std::nullopt},
        {"look-up fails", [](const Instance&) -> Result<std::string> { return fail("error sending request"); },
         std::nullopt},
        {"look-up answers",
         [&asked](const Instance& i) -> Result<std::string> {
             // Records what it was asked, which shows that the lookup receives the instance's game
             // version and loader and runs only once across all three cases.
             asked.push_back(i.mc_version + " " + std::string(loader_name(i.loader)));
             return std::string("0.26.4");
         },
         "0.26.4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = out / "Q.mrpack";
        // Every case writes to the same target; the refused cases come first, so they run while no
        // Q.mrpack exists yet.
        auto done = export_to_file(root, quilt->id, ExportFormat::mrpack, target, lookup(), c.loader_version);
        if (!c.named) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().text(), "the loader version of this modpack is unknown");
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        ASSERT_TRUE(done) << done.error().text();
        auto entries = read_zip(target);
        EXPECT_NE(entries[0].content.find("\"quilt-loader\": \"" + *c.named + "\""), std::string::npos)
            << entries[0].content;
    }
    EXPECT_EQ(asked, std::vector<std::string>{"1.20.1 quilt"});
    // The instance itself still pins nothing, and a pinned version is never asked about.
    EXPECT_EQ(load_instance(root, quilt->id)->loader_version, std::nullopt);
    // Reuses the third case's answering lookup on the fixture's instance, whose fabric version is
    // pinned; the size check after it shows the lookup went unused.
    ASSERT_TRUE(export_to_file(root, inst.id, ExportFormat::mrpack, out / "Pinned.mrpack", lookup(),
                               cases[2].loader_version));
    EXPECT_EQ(asked.size(), 1u);
}

// write_archive writes to a temporary file beside the target. When a source file is missing it
// fails with the OS error text, leaves one temp file of the Pack.part family and keeps the older
// Pack.zip unchanged.
TEST_F(Export, FailedWriteLeavesThePartFileAndNoTarget) {
    write_text(out / "Pack.zip", "older export");
    // The first list holds in-memory entries (name, content); the second maps a file on disk to
    // its name in the archive.
    auto done = write_archive(out / "Pack.zip", {{"a.txt", "a"}}, {{dir / "vanished.txt", "b.txt"}});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().text().find("os error 2"), std::string::npos) << done.error().text();
    EXPECT_EQ(temp_files_of(out / "Pack.part").size(), 1u);
    EXPECT_EQ(read_text(out / "Pack.zip"), "older export");
}

// Files around 4 GiB (sparse, so nothing but the archive takes room) read
// back by Python's zipfile, which checks the ZIP64 fields strictly. Stored
// entries (the export stores ".jar" files) cross the classic size fields with
// both sizes at 4,294,967,294, 4,294,967,295 and 4,294,967,296 bytes without
// compressing anything. A deflated entry over the limit has a shape of its
// own: the central directory carries the size alone, the compressed size
// stays classic. Slow (one of them deflates 4 GiB): the test suites named
// "Long..." carry their own label and time limit.
void export_big_files_read_back(std::string_view ext, std::initializer_list<std::uint64_t> sizes) {
    // The outside reader needs python3; without it the test is skipped rather than failed.
    const fs::path python = test::find_python3();
    if (python.empty()) GTEST_SKIP() << "python3 is absent";
    TempDir dir;
    for (const std::uint64_t size : sizes) {
        const fs::path big = dir / ("big." + std::string(ext));
        write_text(big, "");
        fs::resize_file(big, size);
        const fs::path target = dir / ("Pack" + std::to_string(size) + ".zip");
        const std::string name = "minecraft/big." + std::string(ext);
        auto done = write_archive(target, {{"instance.json", "{}"}}, {{big, name}});
        // The input is removed right after writing, and the archive after checking, so only one
        // big file sits on disk at a time.
        fs::remove(big);
        ASSERT_TRUE(done) << size << ": " << done.error().text();
        auto check = test::python_zip_check(python, target);
        EXPECT_TRUE(check.ok) << size << ": " << check.text;
        // The checker prints one "name size" line per entry: instance.json is the 2 bytes of "{}",
        // and the big entry must read back at its full size.
        EXPECT_EQ(check.text, "instance.json 2\n" + name + " " + std::to_string(size) + "\n");
        fs::remove(target);
    }
}

TEST(LongExportZip64, StoredFilesAroundFourGibibytesReadBack) {
    // 0xFFFFFFFE, 0xFFFFFFFF and 2^32: the largest size that fits the 32-bit field without being
    // the ZIP64 marker, the marker value itself, and the first size that does not fit at all.
    export_big_files_read_back("jar", {4294967294ull, 4294967295ull, 4294967296ull});
}

TEST(LongExportZip64, ADeflatedFileOverFourGibibytesReadsBack) {
    // A .dat name is deflated, not stored, so this covers the deflate path past 2^32 bytes.
    export_big_files_read_back("dat", {4294967296ull});
}

// mrpack_file_entry matches the local SHA-1 against the version's files ignoring case ("abcd"
// finds "ABCD", "abce" finds nothing). It then refuses a plain http URL, and also a URL whose text
// starts with the CDN name but whose host, after the @, is another one.
TEST(ModrinthIndex, FileEntryNeedsAMatchingAllowedFileWithSha512) {
    modrinth::Version v;
    modrinth::File f;
    f.url = "https://cdn.modrinth.com/data/x.jar";
    f.size = 7;
    f.hashes.sha1 = "ABCD";
    f.hashes.sha512 = "ef";
    v.files = {f};
    auto entry = mrpack_file_entry("mods/x.jar", "abcd", v);
    ASSERT_TRUE(entry);
    // Compact output with sorted keys; url, size and both hashes are copied from the version's
    // file as given.
    EXPECT_EQ(to_compact(*entry),
              R"({"downloads":["https://cdn.modrinth.com/data/x.jar"],"env":{"client":"required","server":"required"},)"
              R"("fileSize":7,"hashes":{"sha1":"ABCD","sha512":"ef"},"path":"mods/x.jar"})");
    EXPECT_FALSE(mrpack_file_entry("mods/x.jar", "abce", v));
    v.files[0].url = "http://cdn.modrinth.com/data/x.jar";
    EXPECT_FALSE(mrpack_file_entry("mods/x.jar", "abcd", v));
    v.files[0].url = "https://cdn.modrinth.com@evil.example/x.jar";
    EXPECT_FALSE(mrpack_file_entry("mods/x.jar", "abcd", v));
}

// The export against the loopback catalogue, through the real HTTP client.
TEST_F(Export, PackIndexFromTheMockCatalogue) {
    write_text(game() / "mods" / "known.jar", "known mod");
    write_text(game() / "mods" / "unknown.jar", "unknown mod");
    const std::string sha = *file_sha1(game() / "mods" / "known.jar");
    test::MockHttps mock;
    // The route answers with a JSON content type but no body unless the request mentions
    // known.jar's hash, and in that case with a version_files object keyed by that hash.
    auto version_files = mock.route("https://api.modrinth.com/v2/version_files", [&](const test::RecordedRequest& r) {
        test::Reply reply;
        reply.content_type = "application/json";
        if (r.body.find(sha) == std::string::npos) return reply;
        reply.body = R"({")" + sha + R"(":{"id":"v1","name":"Known","version_number":"1.0","game_versions":["1.20.1"],)"
                     R"("loaders":["fabric"],"date_published":"2024-01-01T00:00:00Z","files":[{"url":)"
                     R"("https://cdn.modrinth.com/data/KNOWN/versions/v1/known.jar","filename":"known.jar",)"
                     R"("primary":true,"size":9,"hashes":{"sha1":")" + sha + R"(","sha512":"abc123"}}]}})";
        return reply;
    });
    HttpClient client = mock.client();
    const fs::path target = out / "Pack.mrpack";
    auto done = export_to_file(root, inst.id, ExportFormat::mrpack, target,
                               [&](const std::vector<std::string>& h) { return modrinth_version_files(client, h); });
    ASSERT_TRUE(done) << done.error().text();
    // Both mods' hashes went out in a single POST with a JSON body.
    ASSERT_EQ(mock.count("https://api.modrinth.com/v2/version_files"), 1u);
    auto request = mock.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");

    auto entries = read_zip(target);
    auto index = nlohmann::json::parse(entries[0].content);
    ASSERT_EQ(index["files"].size(), 1u);
    EXPECT_EQ(index["files"][0]["path"], "mods/known.jar");
    EXPECT_EQ(index["files"][0]["hashes"]["sha512"], "abc123");
    EXPECT_EQ(names(entries), (std::vector<std::string>{"modrinth.index.json", "overrides/mods/unknown.jar"}));

    // A failing catalogue: the pack is still written, every mod in the overrides.
    mock.fail_next("https://api.modrinth.com/v2/version_files", 1, test::Reply{.status = 500});
    ASSERT_TRUE(export_to_file(root, inst.id, ExportFormat::mrpack, target,
                               [&](const std::vector<std::string>& h) { return modrinth_version_files(client, h); }));
    auto fallback = read_zip(target);
    EXPECT_EQ(nlohmann::json::parse(fallback[0].content)["files"].size(), 0u);
    // Three entries: the index and both mods in overrides.
    EXPECT_EQ(fallback.size(), 3u);
}

}  // namespace
}  // namespace quillomere
