/*
 * Checks parse_mr_index against well-formed and malformed modrinth.index.json texts, the choice of
 * loader from the dependencies map, and the helpers that decide whether a listed file belongs on
 * the client and what its SHA-1 is. index_with and file_with build minimal index and file objects,
 * so each case differs from the base in one field. The last test reads real indexes from the
 * realdata folder and runs only when QM_REQUIRE_REALDATA lets it.
 */
#include "packs/mr_index.hpp"

#include <gtest/gtest.h>

#include "testutil.hpp"

namespace quillomere {
namespace {

// deps and files are spliced in as raw JSON text, so a case can pass shapes the reader must
// refuse, such as null for files.
std::string index_with(const std::string& files, const std::string& deps = "{}") {
    return R"({"name":"P","dependencies":)" + deps + R"(,"files":)" + files + "}";
}
// `extra` is appended inside the object and must start with a comma.
std::string file_with(const std::string& extra) {
    return R"({"path":"mods/a.jar","hashes":{"sha1":"aa"},"downloads":["https://cdn.modrinth.com/a.jar"])" + extra + "}";
}

// Missing or repeated fields at the top level or in a file are refused. fileSize must be a
// non-negative integer but may be null, env may be null, and an empty hashes object or downloads
// list is accepted. Only the error's prefix is compared, so the generic cases allow any detail
// after it.
TEST(MrIndex, ReadsOrRefusesWithTheReadersCause) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    const Case cases[] = {
        {R"({"name":"P","dependencies":{}})", ""},
        {R"({"dependencies":{}})", "invalid modrinth.index.json: missing field `name`"},
        {R"({"name":"P"})", "invalid modrinth.index.json: missing field `dependencies`"},
        {R"({"name":"P","name":"Q","dependencies":{}})", "invalid modrinth.index.json: duplicate field `name`"},
        {R"({"name":"P","dependencies":{}} x)", "invalid modrinth.index.json"},
        {R"([])", "invalid modrinth.index.json"},
        {index_with("null"), "invalid modrinth.index.json"},
        {index_with("[" + file_with(R"(,"fileSize":null,"env":null)") + "]"), ""},
        {index_with("[" + file_with(R"(,"fileSize":-1)") + "]"), "invalid modrinth.index.json"},
        {index_with("[" + file_with(R"(,"fileSize":1.5)") + "]"), "invalid modrinth.index.json"},
        {index_with(R"([{"path":"a","hashes":{},"downloads":[]}])"), ""},
        {index_with(R"([{"path":"a","hashes":{},"downloads":[],"path":"b"}])"), "invalid modrinth.index.json"},
        {index_with(R"([{"path":"a","downloads":[]}])"), "invalid modrinth.index.json: missing field `hashes`"},
        {index_with(R"([{"path":"a","hashes":{}}])"), "invalid modrinth.index.json: missing field `downloads`"},
        {R"({"name":"P","dependencies":{"minecraft":"1","minecraft":"2"},"extra":[1,{"x":2}]})", ""},
    };
    for (const Case& c : cases) {
        auto index = parse_mr_index(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(index.has_value()) << c.text << " -> " << index.error().text();
        } else {
            ASSERT_FALSE(index.has_value()) << c.text;
            EXPECT_TRUE(index.error().text().starts_with(c.error)) << c.text << " -> " << index.error().text();
        }
    }
    // Repeated keys inside dependencies are allowed and the last one wins, so minecraft reads "2".
    // Unknown top-level fields are ignored, and a missing files list reads as empty.
    auto twice = parse_mr_index(cases[14].text);
    EXPECT_EQ(twice->dependencies.at("minecraft"), "2");
    EXPECT_TRUE(twice->files.empty());
}

// With several loader keys present, the result follows a fixed preference seen in the cases:
// fabric-loader over forge and over quilt-loader, and neoforge over forge. Keys match
// case-sensitively, and a map without a loader key gives an empty PackLoader.
TEST(MrIndex, PicksTheLoaderByKeyOrder) {
    using D = std::map<std::string, std::string>;
    const std::pair<D, PackLoader> cases[] = {
        {D{}, {}},
        {D{{"minecraft", "1.20.1"}}, {}},
        {D{{"fabric-loader", "0.15"}, {"forge", "47"}}, {Loader::fabric, "0.15"}},
        {D{{"neoforge", "20.4"}, {"forge", "47"}}, {Loader::neoforge, "20.4"}},
        {D{{"quilt-loader", "0.24"}, {"fabric-loader", "0.15"}}, {Loader::fabric, "0.15"}},
        {D{{"quilt-loader", "0.24"}}, {Loader::quilt, "0.24"}},
        {D{{"Fabric-Loader", "0.15"}}, {}},
        {D{{"forge", "47"}}, {Loader::forge, "47"}},
    };
    for (const auto& [deps, want] : cases) EXPECT_EQ(mr_pack_loader(deps), want) << deps.size();
}

// is_client_file is false only when env's client value is exactly "unsupported"; a missing env, a
// server-only restriction or a different case keep the file.
TEST(MrIndex, ClientFilesAndTheirSha1) {
    struct Case {
        std::string extra;
        bool client;
        std::optional<std::string> sha1;
    };
    const Case cases[] = {
        {"", true, "aa"},
        {R"(,"env":{"client":"optional","server":"unsupported"})", true, "aa"},
        {R"(,"env":{"client":"unsupported"})", false, "aa"},
        {R"(,"env":{"client":"Unsupported"})", true, "aa"},
        {R"(,"env":{"server":"unsupported"})", true, "aa"},
    };
    for (const Case& c : cases) {
        auto index = parse_mr_index(index_with("[" + file_with(c.extra) + "]"));
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(is_client_file(index->files[0]), c.client) << c.extra;
    }
    // mr_file_sha1 reads only the lowercase "sha1" key; a sha512 alone or "SHA1" gives nothing.
    for (const char* hashes : {R"({"sha512":"bb"})", R"({"SHA1":"bb"})"}) {
        auto index = parse_mr_index(
            index_with(std::string(R"([{"path":"a","downloads":[],"hashes":)") + hashes + "}]"));
        ASSERT_TRUE(index);
        EXPECT_EQ(mr_file_sha1(index->files[0]), std::nullopt) << hashes;
    }
    // read_mr_index drops files unsupported on the client and reports the SHA-1 as absent when
    // hashes has none.
    auto listed = read_mr_index(index_with(
        "[" + file_with(R"(,"env":{"client":"unsupported"})") + "," +
        R"({"path":"config/x.txt","hashes":{},"downloads":[]})" + "]"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<MrListedFile>{{"config/x.txt", std::nullopt}}));
}

// Each real index must parse, yield the expected loader, give every file a SHA-1, and list exactly
// the files that are not unsupported on the client.
TEST(MrIndex, ReadsTheRealIndexes) {
    QM_REQUIRE_REALDATA();
    struct Case {
        const char* file;
        PackLoader loader;
        std::size_t files, client_files;
    };
    const Case cases[] = {
        {"gensokyo-qol.modrinth.index.json", {Loader::fabric, "0.15.7"}, 65, 64},
        {"the-client-mods-quilt.modrinth.index.json", {Loader::quilt, "0.24.0"}, 21, 21},
        {"vanilla-pudding.modrinth.index.json", {Loader::forge, "47.2.17"}, 174, 173},
    };
    for (const Case& c : cases) {
        std::string text = test::read_text(test::realdata_dir() / "modpacks/modrinth" / c.file);
        auto index = parse_mr_index(text);
        ASSERT_TRUE(index) << c.file << ": " << index.error().text();
        EXPECT_EQ(mr_pack_loader(index->dependencies), c.loader) << c.file;
        EXPECT_EQ(index->files.size(), c.files) << c.file;
        auto listed = read_mr_index(text);
        ASSERT_TRUE(listed);
        std::size_t unsupported = 0;
        for (const MrFile& f : index->files) {
            unsupported += !is_client_file(f);
            EXPECT_TRUE(mr_file_sha1(f).has_value()) << f.path;
        }
        EXPECT_EQ(listed->size(), c.client_files) << c.file;
        EXPECT_EQ(unsupported, c.files - c.client_files) << c.file;
        EXPECT_TRUE(index->dependencies.contains("minecraft"));
    }
}

}  // namespace
}  // namespace quillomere
