/*
 * Builds a small game version and serves every file of it on a MockHttps under the real host
 * names. The constructor first makes the jars, the asset object and the asset index, because the
 * version file embeds their SHA-1 digests and sizes. The version file in turn names the index's
 * address. Its own digest forms version_url, so the manifest and version routes are served only
 * after the version file exists. file_requests then reports how many requests the mock recorded.
 */
#include "game_mirror.hpp"

#include "base/digest.hpp"
#include "base/fsutil.hpp"
#include "game/versions.hpp"
#include "zip_builder.hpp"

namespace quillomere::test {

namespace {

const std::string kMeta = "https://piston-meta.mojang.com/";
const std::string kData = "https://piston-data.mojang.com/";
const std::string kLib = "https://libraries.minecraft.net/";
const std::string kRes = "https://resources.download.minecraft.net/";

// Builds a library download entry whose digest and size come from the body actually served, so a
// download check of that library matches.
std::string artifact(const std::string& path, const std::string& body) {
    return R"({"path":")" + path + R"(","url":")" + kLib + path + R"(","sha1":")" + sha1_hex(body) +
           R"(","size":)" + std::to_string(body.size()) + "}";
}

}  // namespace

std::string GameMirror::manifest_url() { return kVersionManifestUrl; }

// Derived from version_json's digest, so the address changes whenever version_json does and is
// meaningful only after the constructor sets it.
std::string GameMirror::version_url() const { return kMeta + "v1/packages/" + sha1_hex(version_json) + "/" + kId + ".json"; }

GameMirror::GameMirror(MockHttps& mock) : mock_(mock) {
    client_jar = *read_file(QM_FAKE_GAME_JAR);
    natives_jar = ZipBuilder().add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n").add(kNativeName, "ELF fake").bytes();
    library_jar = ZipBuilder().add("org/example/Lib.class", "not really a class").bytes();
    asset_object = "a tiny sound";
    const std::string object_hash = sha1_hex(asset_object);
    asset_index = R"({"objects":{"minecraft/sounds/tiny.ogg":{"hash":")" + object_hash + R"(","size":)" +
                  std::to_string(asset_object.size()) + "}}}";
    const std::string index_url = kMeta + "v1/packages/" + sha1_hex(asset_index) + "/tiny.json";

    // The windows natives entry points at a path that is never served, and its rule allows only
    // windows; the linux natives entry allows only linux.
    version_json = std::string(R"({"id":")") + kId + R"(","type":"release","mainClass":")" + kMainClass + R"(",
 "arguments":{"game":["--username","${auth_player_name}","--version","${version_name}","--gameDir","${game_directory}",
   "--accessToken","${auth_access_token}"],
  "jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"]},
 "assetIndex":{"id":"tiny","sha1":")" + sha1_hex(asset_index) + R"(","size":)" + std::to_string(asset_index.size()) +
                   R"(,"url":")" + index_url + R"("},
 "assets":"tiny",
 "downloads":{"client":{"url":")" + kData + R"(client.jar","sha1":")" + sha1_hex(client_jar) + R"(","size":)" +
                   std::to_string(client_jar.size()) + R"(}},
 "javaVersion":{"component":"java-runtime-gamma","majorVersion":17},
 "libraries":[
  {"name":"org.example:lib:1.0","downloads":{"artifact":)" + artifact(kLibraryPath, library_jar) + R"(}},
  {"name":"org.example:native:1.0:natives-linux","downloads":{"artifact":)" + artifact(kNativesPath, natives_jar) + R"(},
   "rules":[{"action":"allow","os":{"name":"linux"}}]},
  {"name":"org.example:native:1.0:natives-windows","downloads":{"artifact":)" +
                   artifact("org/example/native/1.0/native-1.0-natives-windows.jar", "never") + R"(},
   "rules":[{"action":"allow","os":{"name":"windows"}}]}]})";

    mock.serve(manifest_url(), {.body = R"({"latest":{"release":")" + std::string(kId) + R"(","snapshot":"x"},"versions":[
        {"id":")" + std::string(kId) + R"(","type":"release","url":")" + version_url() + R"(","sha1":")" +
                                        sha1_hex(version_json) + R"("}]})"});
    mock.serve(version_url(), {.body = version_json});
    mock.serve(kData + "client.jar", {.body = client_jar});
    mock.serve(kLib + kLibraryPath, {.body = library_jar});
    mock.serve(kLib + kNativesPath, {.body = natives_jar});
    mock.serve(index_url, {.body = asset_index});
    // Asset objects are served under the first two hex digits of their digest, then the full
    // digest.
    mock.serve(kRes + object_hash.substr(0, 2) + "/" + object_hash, {.body = asset_object});
}

// Counts every request the mock recorded, including requests to routes registered by anything else
// sharing it.
std::size_t GameMirror::file_requests() const { return mock_.requests().size(); }

}  // namespace quillomere::test
