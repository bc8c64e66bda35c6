// A tiny game version on the loopback services under Mojang's real host
// names: the version manifest, a version file whose main class is the fake
// game's, the fake game jar as the client jar (with its real SHA-1), one
// class library, a natives jar holding a fake native library, and an asset
// index of one object.
//
//     MockHttps mock;
//     GameMirror mirror(mock);           // serves version GameMirror::kId
//     ... prepare an instance of mc_version GameMirror::kId ...
//     EXPECT_EQ(mirror.file_requests(), 0u);  // everything was installed already
#pragma once

#include <cstddef>
#include <string>

#include "mock_https.hpp"

namespace quillomere::test {

class GameMirror {
public:
    static constexpr const char* kId = "1.20.1";
    static constexpr const char* kMainClass = "FakeGame";
    static constexpr const char* kNativeName = "libqmfake.so";  // inside the natives jar
    static constexpr const char* kLibraryPath = "org/example/lib/1.0/lib-1.0.jar";
    static constexpr const char* kNativesPath = "org/example/native/1.0/native-1.0-natives-linux.jar";

    explicit GameMirror(MockHttps& mock);

    std::string version_json;  // as served
    std::string client_jar;    // the fake game jar's bytes
    std::string natives_jar;
    std::string library_jar;
    std::string asset_index;
    std::string asset_object;

    static std::string manifest_url();
    std::string version_url() const;
    // Requests for any file of the mirror (the manifest included).
    std::size_t file_requests() const;

private:
    MockHttps& mock_;
};

}  // namespace quillomere::test
