// Crash classification: the rule order and subjects over small built logs,
// and every real game log and crash report of the real-data folder.
#include "launch/crash.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fsutil.hpp"
#include "launch/output.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using Lines = std::vector<std::string>;
using test::realdata_dir;

// Builds an expected result so table rows stay short; the subject defaults to none.
std::optional<Crash> crash(std::string kind, std::optional<std::string> subject = std::nullopt) {
    return Crash{std::move(kind), std::move(subject)};
}

TEST(CrashClassification, RulesInOrderWithTheirSubjects) {
    const std::string long_name(100, 'm');
    struct Case {
        Lines lines;
        std::optional<std::int32_t> code;
        std::optional<Crash> want;
    };
    // From the rows: with no lines, exit codes 137 and -1073741819 give "killed", while no code or
    // code 0 or 1 give nothing. Line rules beat the exit code: java_too_old wins over 137. Earlier
    // rules win over later ones whatever the line order. Subjects are cut to 80 characters, become
    // none when only marks remain, and matching is case-sensitive. The two graphics texts may sit
    // on different lines, but each must appear whole.
    const Case cases[] = {
        {{}, 137, crash("killed")},
        {{}, -1073741819, crash("killed")},
        {{}, std::nullopt, std::nullopt},
        {{}, 1, std::nullopt},
        {{"all fine"}, 0, std::nullopt},
        // Earlier rules win, whatever the order of the lines.
        {{"Duplicate mods x", "java.lang.OutOfMemoryError: Java heap space"}, 1, crash("out_of_memory")},
        {{"GC overhead limit exceeded", "UnsupportedClassVersionError"}, 137, crash("java_too_old")},
        {{"X has been compiled by a more recent version of the Java Runtime (class file version 61.0)"}, 1,
         crash("java_too_old")},
        {{"class jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast to class java.net.URLClassLoader"},
         1, crash("java_too_new")},
        // duplicate_mods: the text after the first "mods".
        {{"Duplicate mods found: 'jei'."}, 1, crash("duplicate_mods", "found: 'jei")},
        {{"Duplicate mods jei"}, 1, crash("duplicate_mods", "jei")},
        {{"a line ending in Duplicate mods"}, 1, crash("duplicate_mods")},
        {{"Found duplicate mods:"}, 1, crash("duplicate_mods")},
        {{"Duplicate mods " + long_name}, 1, crash("duplicate_mods", long_name.substr(0, 80))},
        {{"Duplicate mods \"',.:`"}, 1, crash("duplicate_mods")},
        {{"Duplicate mods ..\u00e4 b.."}, 1, crash("duplicate_mods", "\u00e4 b")},
        // missing_dependency: the five tests, first line first.
        {{"Could not find required mod: fabric requires {minecraft @ [>=1.20]}"}, 1,
         crash("missing_dependency", "fabric")},
        {{"Mod x requires mod jei, which is missing"}, 1, crash("missing_dependency", "jei")},
        {{"Mod x requires any version of cloth-config, which is missing"}, 1,
         crash("missing_dependency", "cloth-config")},
        {{"Missing or unsupported mandatory dependencies:"}, 1, crash("missing_dependency")},
        {{"Mod 'A' (a) 1.0 requires version 2.0 or later of rei, which is missing!"}, 1,
         crash("missing_dependency", "rei")},
        {{"Mod list of A requires nothing"}, 1, crash("missing_dependency")},  // " of " only before " requires "
        {{"unrelated", "Mod a requires b", "Mod x requires mod jei,"}, 1, crash("missing_dependency", "jei")},
        // incompatible_mods, case-sensitive.
        {{"Incompatible mods found!"}, 1, crash("incompatible_mods")},
        {{"incompatible mods found!"}, 1, std::nullopt},
        {{"Incompatible mod set!"}, 1, crash("incompatible_mods")},
        // mod_conflict.
        {{"Mixin apply failed sodium.mixins.json:core.MixinA from mod sodium"}, 1,
         crash("mod_conflict", "core.MixinA")},
        // The word after the first "mixins.json", whatever it is.
        {{"MixinApplyError: Mixin config lithium.mixins.json does not exist"}, 1, crash("mod_conflict", "does")},
        {{"Mixin apply failed in lithium.mixins.json"}, 1, crash("mod_conflict")},
        {{"InvalidMixinException: Mixin config \"mymod\" broken"}, 1, crash("mod_conflict", "mymod")},
        {{"InvalidMixinException somewhere"}, 1, crash("mod_conflict")},
        // graphics.
        {{"GLFW error 65542"}, 1, crash("graphics")},
        {{"OpenGL 2.1", "sorry, not supported"}, 1, crash("graphics")},
        {{"OpenGL 2.1"}, 1, std::nullopt},
        {{"OpenGL", "x not supported"}, 1, crash("graphics")},  // patterns filling or ending a line
        {{"OpenG", "not supporte"}, 1, std::nullopt},
        {{"Pixel format not accelerated"}, 137, crash("graphics")},
    };
    // Each failure message lists the case's lines joined by " | " and then its exit code or
    // "none", so the failing row can be found in the table.
    for (const Case& c : cases) {
        std::string text;
        for (const auto& l : c.lines) text += l + " | ";
        EXPECT_EQ(classify_crash(c.lines, c.code), c.want) << text << (c.code ? std::to_string(*c.code) : "none");
    }
}

TEST(CrashClassification, SubjectCleaning) {
    // Spaces and quote or punctuation marks are stripped from both ends until neither is left, so
    // "  \"'jei',.  " becomes jei.
    EXPECT_EQ(clean_subject("  \"'jei',.  "), "jei");
    EXPECT_EQ(clean_subject("` a b `"), " a b ");  // white space uncovered by the marks stays
    // U+3000 counts as white space; once it and the colon are gone nothing remains, which gives no
    // subject.
    EXPECT_EQ(clean_subject("\u3000:\u3000"), std::nullopt);
    EXPECT_EQ(clean_subject(std::string(90, 'a')), std::string(80, 'a'));
    // The cut counts characters, not bytes: 81 'a' plus one ä leaves the first 80 'a'.
    EXPECT_EQ(clean_subject(std::string(81, 'a') + "\u00e4"), std::string(80, 'a'));
    std::string umlauts;
    for (int i = 0; i < 90; ++i) umlauts += "\u00e4";
    // 90 two-byte ä cut to 80 characters gives 160 bytes, so a multi-byte character is never
    // split.
    EXPECT_EQ(clean_subject(umlauts)->size(), 160u);  // 80 characters of two bytes
    // Takes the first white-space-separated word and cleans it the same way; a blank text gives
    // none.
    EXPECT_EQ(first_word_subject("\t 'jei', more words"), "jei");
    EXPECT_EQ(first_word_subject("   "), std::nullopt);
}

// Every real log and crash report, decided from the rules.
TEST(CrashClassification, RealLogs) {
    QM_REQUIRE_REALDATA();
    // Maps each file path, relative to crashlogs, to its expected result. Each file found must
    // appear here, and each entry here must be found.
    const std::map<std::string, std::optional<Crash>> want = {
        {"crash-report/graphics_driver.txt", crash("graphics")},
        {"crash-report/mod/customskinloader.txt", crash("out_of_memory")},
        {"crash-report/mod/twilightforest_optifine_incompatibility.txt", std::nullopt},
        {"crash-report/need_jdk112.txt", crash("java_too_old")},
        {"crash-report/out_of_memory.txt", crash("out_of_memory")},
        {"crash-report/too_old_java.txt", crash("java_too_old")},
        {"logs/duplicated_mod.txt", std::nullopt},
        {"logs/fabric-minecraft.txt", crash("missing_dependency", "fabric")},
        {"logs/fabric-mod-conflict.txt", std::nullopt},
        {"logs/fabric-mod-missing.txt", crash("missing_dependency", "pca")},
        {"logs/fabric_warnings.txt", std::nullopt},
        {"logs/fabric_warnings2.txt", crash("missing_dependency", "roughlyenoughitems")},
        {"logs/fabric_warnings3.txt", crash("incompatible_mods")},
        {"logs/forge_found_duplicate_mods.txt", crash("duplicate_mods")},
        {"logs/forgemod_resolution.txt", crash("missing_dependency")},
        {"logs/graphics_driver.txt", std::nullopt},
        {"logs/java9.txt", crash("java_too_new")},
        {"logs/java_version_is_too_high.txt", std::nullopt},
        {"logs/jvm_32bit.txt", std::nullopt},
        {"logs/macos_failed_to_find_service_port_for_display.txt", crash("graphics")},
        {"logs/memory_exceeded.txt", std::nullopt},
        {"logs/mixin_apply_mod_failed.txt", crash("mod_conflict", "BuiltinModelItemRendererMixin")},
        {"logs/out_of_memory.txt", std::nullopt},  // native memory, none of the heap texts
        {"logs/out_of_memory2.txt", std::nullopt},
        {"logs/too_old_java.txt", crash("java_too_old")},
    };
    std::map<std::string, std::optional<Crash>> got;
    const fs::path dir = realdata_dir() / "crashlogs";
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        auto text = read_file(entry.path());
        ASSERT_TRUE(text) << entry.path();
        // The lines as the log buffer holds them: decoded, cut, the last 3000.
        Lines lines;
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);) {
            // Drops the carriage return of CRLF files before the line is turned into its stored
            // text.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(log_line_text("", line));
        }
        // Keeps only the newest LogBuffer::kMaxLines lines, so a cause that sits early in a long
        // log is no longer seen, just as in a running game.
        if (lines.size() > LogBuffer::kMaxLines) lines.erase(lines.begin(), lines.end() - LogBuffer::kMaxLines);
        // Every file is classified with exit code 1, so the result comes from the lines alone or
        // not at all.
        got[fs::relative(entry.path(), dir).string()] = classify_crash(lines, 1);
    }
    for (const auto& [file, kind] : got) {
        // An undecided file fails and prints its result, so the expected value can be read off and
        // added to the table.
        if (!want.contains(file)) ADD_FAILURE() << "not decided: " << file << " -> " << (kind ? kind->kind : "none")
                                                << " " << (kind && kind->subject ? *kind->subject : "");
    }
    for (const auto& [file, kind] : want) {
        // ASSERT rather than EXPECT: a listed file that is gone stops the test before got[file]
        // would insert an empty entry.
        ASSERT_TRUE(got.contains(file)) << file;
        EXPECT_EQ(got[file], kind) << file << ": got " << (got[file] ? got[file]->kind : "none") << " "
                                   << (got[file] && got[file]->subject ? *got[file]->subject : "");
    }
}

}  // namespace
}  // namespace quillomere
