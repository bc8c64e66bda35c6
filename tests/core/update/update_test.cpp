// The update check and apply against loopback update servers: an HTTPS mock
// for the built-in host, a plain-http mock for a local server named through
// QUILLOMERE_UPDATE_URL, and a raw socket server for bodies too large to
// build in memory. A temporary file stands in for the running AppImage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"
#include "update/update.hpp"

namespace quillomere {
namespace {

using test::MockHttps;
using test::TempDir;

// Sets (or clears) an environment variable for one test.
class ScopedEnv {
public:
    // Captures any current value before changing it so the destructor can put it back. A null
    // value unsets the variable, while an empty string sets it to empty, and the manifest tests
    // treat those as two separate cases.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Restores the captured value or removes the variable. Scoped objects are destroyed in reverse
    // order, so nested ScopedEnv objects on the same name unwind back to the outermost original.
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // literal or a named constant.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UpdateVersions, ComparesPartByPartAsNumbers) {
    struct Case {
        const char* published;
        bool newer;
    };
    for (auto [published, newer] : std::initializer_list<Case>{
             {"0.17.6", false}, {"0.17.10", true}, {"0.18", true}, {"0.17.6.0", true}, {"0.17.5", false},
             {"1", true}, {"0.17", false}, {"+0.18.0", true}, {"0.17.6-rc1", false}, {"v0.18.0", false},
             {"1..2", false}, {"", false}, {"-1.0", false}, {"1.0 ", false}, {"4294967296.0", false},
             {"4294967295", true}}) {
        EXPECT_EQ(is_newer_version(published, "0.17.6"), newer) << published;
    }
    EXPECT_FALSE(is_newer_version("1.0", "x"));  // an unreadable running version offers nothing
    EXPECT_EQ(parse_version("0.17.6"), (std::vector<std::uint32_t>{0, 17, 6}));
}

TEST(UpdateUrls, AcceptsOnlyTheManifestsHostAndPort) {
    const std::string https = "https://downloads.pimvaro.net/quillomere/latest.json";
    const std::string local = "http://127.0.0.1:8000/latest.json";
    struct Case {
        std::string manifest, candidate;
        bool ok;
    };
    for (const auto& [manifest, candidate, ok] : std::vector<Case>{
             {https, "https://downloads.pimvaro.net/q/app.AppImage", true},
             {https, "https://DOWNLOADS.pimvaro.net:443/q/app.AppImage", true},  // default port written out
             {https, "https://downloads.pimvaro.net:8443/q/app.AppImage", false},
             {https, "https://evil.example/app.AppImage", false},
             {https, "http://downloads.pimvaro.net/app.AppImage", false},
             {https, "https://user@downloads.pimvaro.net/app.AppImage", false},
             {https, "https://downloads.pimvaro.net\\@evil.example/x", false},
             {https, "", false},
             {"", "https://downloads.pimvaro.net/x", false},
             {local, "http://127.0.0.1:8000/app.AppImage", true},
             {local, "https://127.0.0.1:8000/app.AppImage", true},
             {local, "http://127.0.0.1:8001/app.AppImage", false},
             {local, "http://127.0.0.1/app.AppImage", false},
             {local, "http://localhost:8000/app.AppImage", false},
             {"http://example.org/latest.json", "http://example.org/app.AppImage", false},
         }) {
        EXPECT_EQ(is_allowed_update_url(manifest, candidate), ok) << manifest << " -> " << candidate;
    }
}

TEST(UpdateCheck, BuildsTheReplyFromTheManifest) {
    const std::string url = "https://downloads.pimvaro.net/quillomere/latest.json";
    // A SHA-256 digest written in hex is 64 characters; a run of 'a' is well formed without being
    // any real file's digest.
    const std::string sha(64, 'a');
    UpdateManifest m;
    m.version = "0.17.6";
    m.appimage_url = "https://downloads.pimvaro.net/a.AppImage";
    m.appimage_sha256 = sha;
    // The third argument says whether the program runs as an AppImage; it decides can_apply
    // without hiding the offer.
    EXPECT_FALSE(update_check_result(m, "0.17.6", true, url));  // equal is not offered

    m.version = "0.18.0";
    auto info = update_check_result(m, "0.17.6", true, url);
    ASSERT_TRUE(info);
    EXPECT_EQ(to_json(*info).dump(),
              R"({"current":"0.17.6","version":"0.18.0","notes":null,"can_apply":true,)"
              R"("download_url":"https://downloads.pimvaro.net/a.AppImage"})");
    EXPECT_FALSE(update_check_result(m, "0.17.6", false, url)->can_apply);  // not an AppImage

    struct Case {
        std::optional<std::string> sha;
        bool can_apply;
    };
    // A checksum counts only at exactly 64 hex digits, in either case ("F" is accepted). Lengths
    // 63 and 65, a non-hex "g", or no checksum at all turn can_apply off while the newer version
    // is still offered.
    for (const auto& [checksum, can] : std::vector<Case>{{std::string(63, 'a'), false},
                                                         {std::string(65, 'a'), false},
                                                         {std::string(63, 'a') + "g", false},
                                                         {std::string(64, 'F'), true},
                                                         {std::nullopt, false}}) {
        m.appimage_sha256 = checksum;
        EXPECT_EQ(update_check_result(m, "0.17.6", true, url)->can_apply, can) << checksum.value_or("none");
    }
    m.appimage_sha256 = sha;

    // The Debian package comes first; URLs off the manifest's host are not offered.
    m.deb_url = "https://downloads.pimvaro.net/a.deb";
    // When not running as an AppImage, a deb URL on the manifest's host becomes download_url ahead
    // of the AppImage URL.
    EXPECT_EQ(update_check_result(m, "0.17.6", false, url)->download_url, m.deb_url);
    m.deb_url = "https://elsewhere.example/a.deb";
    // Port 444 moves the AppImage off the manifest's origin, and the deb sits on another host, so
    // nothing is left to apply or to offer for download.
    m.appimage_url = "https://downloads.pimvaro.net:444/a.AppImage";
    info = update_check_result(m, "0.17.6", true, url);
    EXPECT_FALSE(info->can_apply);
    EXPECT_EQ(info->download_url, std::nullopt);

    // Notes are cut to 500 characters, never inside one.
    std::string notes;
    // Each "ü" takes two bytes in UTF-8, so 600 of them are 1200 bytes. Keeping 500 characters
    // means exactly the first 1000 bytes, and an odd byte count would split a character.
    for (int i = 0; i < 600; ++i) notes += "ü";
    m.notes = notes;
    info = update_check_result(m, "0.17.6", true, url);
    EXPECT_EQ(*info->notes, notes.substr(0, 1000));
}

TEST(UpdateCheck, StagingFileNeverNamesTheAppImage) {
    // A ".AppImage" extension is replaced. Any other name gets ".update" appended, even one
    // already ending in ".update", so in every case shown the staging path differs from the file
    // it will replace.
    EXPECT_EQ(update_staging_path("/a/app-1.2.AppImage"), fs::path("/a/app-1.2.update"));
    EXPECT_EQ(update_staging_path("/a/launcher"), fs::path("/a/launcher.update"));
    EXPECT_EQ(update_staging_path("/a/app.update"), fs::path("/a/app.update.update"));
}

TEST(UpdateCheck, FetchesTheManifestFromTheServerOrTheOverride) {
    MockHttps mock;
    const std::string builtin = builtin_manifest_url();
    EXPECT_EQ(builtin, "https://downloads.pimvaro.net/quillomere/latest.json");
    {
        // An empty override counts as unset, and the built-in URL is used.
        ScopedEnv empty(kUpdateManifestEnv, "");
        EXPECT_EQ(update_manifest_url(), builtin);
    }
    // For the rest of the test there is no override and no AppImage, so every offer below has
    // can_apply false.
    ScopedEnv no_override(kUpdateManifestEnv, nullptr);
    ScopedEnv no_appimage("APPIMAGE", nullptr);
    // Both 404 and 403 mean no published release and map to kNoRelease; fail_next fails only the
    // next single request.
    for (int status : {404, 403}) {
        mock.fail_next(builtin, 1, {.status = status});
        auto r = check_for_update(mock.client(), "0.17.6", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), kNoRelease);
    }
    // Any other error status passes the HTTP client's own error text through unchanged, with the
    // URL included.
    mock.fail_next(builtin, 1, {.status = 500});
    auto server_error = check_for_update(mock.client(), "0.17.6", {});
    ASSERT_FALSE(server_error);
    EXPECT_EQ(server_error.error().text(), "HTTP status server error (500 Internal Server Error) for url (" + builtin + ")");

    // A manifest without a version fails to parse, and the error names the missing field.
    mock.serve(builtin, {.body = R"({"notes":"x"})"});
    auto missing = check_for_update(mock.client(), "0.17.6", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("missing field `version`"), std::string::npos) << missing.error().text();

    // Unknown fields such as windows_url are ignored. The result wraps an optional inside an
    // expected, so "no update" is distinct from an error; here both layers must hold a value.
    mock.serve(builtin, {.body = R"({"version":"0.17.7","notes":null,"windows_url":"x"})"});
    auto offered = check_for_update(mock.client(), "0.17.6", {});
    ASSERT_TRUE(offered) << offered.error().text();
    ASSERT_TRUE(*offered);
    EXPECT_EQ(to_json(**offered).dump(),
              R"({"current":"0.17.6","version":"0.17.7","notes":null,"can_apply":false,"download_url":null})");

    // A local server over plain http takes the update server's place.
    MockHttps local(MockHttps::Scheme::http);
    const std::string local_url = local.origin() + "/latest.json";
    local.serve(local_url, {.body = R"({"version":"0.17.6"})"});
    // The check still receives the shared mock's client, yet the count shows the manifest came
    // from the local server, exactly once. An equal version yields an empty optional rather than
    // an error.
    ScopedEnv override_url(kUpdateManifestEnv, local_url.c_str());
    auto none = check_for_update(mock.client(), "0.17.6", {});
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(*none);
    EXPECT_EQ(local.count(local_url), 1u);
}

// A plain-http server on 127.0.0.1 that answers every request with `head`
// and then, when `stream` is set, chunked zeros until the client goes away.
class RawServer {
public:
    RawServer(std::string head, bool stream) : head_(std::move(head)), stream_(stream) {
        // Binding port zero lets the kernel choose a free port, which getsockname reads back. This
        // happens before the thread starts, so origin() is valid once the constructor returns.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread starts last, so every field serve() reads is already set.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes an accept that is still waiting return with an
    // error, so join does not hang when no client ever connected.
    ~RawServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Atomic because the serve thread adds to it while the test thread reads it.
    std::uint64_t sent() const { return sent_.load(); }

private:
    void serve() {
        // Accepts a single connection; each download test makes one request.
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[4096];
        // Reads until the blank line that ends the headers, or until the peer closes; the
        // request's content is never inspected.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        ::send(c, head_.data(), head_.size(), MSG_NOSIGNAL);
        if (stream_) {
            // The size line "100000" is hexadecimal for 0x100000 = 1,048,576, matching the zeros
            // that follow it. sent_ counts only these payload bytes, not size lines or CRLFs.
            const std::string chunk = "100000\r\n" + std::string(0x100000, '\0') + "\r\n";
            // Stops when the client closes, or well past the limit.
            while (sent_ < 2 * kUpdateSizeLimit) {
                // A failed or empty send means the client has gone, which is how the test sees
                // that the download gave up early.
                if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
                sent_ += 0x100000;
            }
        }
        ::close(c);
    }
    std::string head_;
    bool stream_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

TEST(UpdateDownload, RefusesTooLargeBodiesAndBadChecksumsWithoutLeavingAFile) {
    TempDir dir;
    const fs::path dest = dir / "app.update";
    MockHttps mock;  // never asked: a shared client that would notice a request
    {
        // The test expects kUpdateTooLarge, so the announced length must exceed the limit; the
        // refusal comes from the header alone, before dest is created.
        RawServer announced("HTTP/1.1 200 OK\r\nContent-Length: 209715201\r\n\r\n", false);
        auto client = update_http_client(announced.origin() + "/latest.json", mock.client());
        auto r = download_update(client, announced.origin() + "/latest.json", announced.origin() + "/a", std::string(64, '0'),
                                 dest, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), kUpdateTooLarge);
        EXPECT_FALSE(fs::exists(dest));
    }
    {
        // No length is announced, so the limit must be enforced while reading; the server keeps
        // streaming until the client drops the connection.
        RawServer chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true);
        auto client = update_http_client(chunked.origin() + "/latest.json", mock.client());
        auto r = download_update(client, chunked.origin() + "/latest.json", chunked.origin() + "/a", std::string(64, '0'),
                                 dest, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), kUpdateTooLarge);
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_LT(chunked.sent(), 2 * kUpdateSizeLimit);  // the client stopped reading
    }

    const std::string base = "https://downloads.pimvaro.net";
    mock.serve(base + "/a.AppImage", {.body = "new launcher"});
    // A file staged by an earlier try must also be gone after a checksum failure, not only the new
    // download.
    test::write_text(dest, "staged by an earlier try");
    // A run of 64 'a' cannot match the digest of "new launcher", so the body arrives whole and is
    // then rejected.
    auto wrong = download_update(mock.client(), base + "/latest.json", base + "/a.AppImage", std::string(64, 'a'), dest, {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), kChecksumMismatch);
    EXPECT_FALSE(fs::exists(dest));

    // Another host is refused before any request.
    auto off = download_update(mock.client(), base + "/latest.json", "https://github.com/a.AppImage",
                               sha256_hex("x"), dest, {});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().text(), kUnexpectedHost);
    EXPECT_EQ(mock.count("https://github.com/a.AppImage"), 0u);

    // A redirect that leaves the local server is not followed.
    MockHttps local(MockHttps::Scheme::http);
    MockHttps elsewhere(MockHttps::Scheme::http);
    // The 302 points at a second loopback server on another port, which is a different origin.
    local.serve(local.origin() + "/a", {.status = 302, .headers = {{"Location", elsewhere.origin() + "/a"}}});
    // update_http_client builds the client from the manifest URL; here that URL is the local
    // plain-http server.
    auto client = update_http_client(local.origin() + "/latest.json", mock.client());
    auto away = download_update(client, local.origin() + "/latest.json", local.origin() + "/a", sha256_hex("x"), dest, {});
    EXPECT_FALSE(away);
    // Only failure is required of the download; the real check is that the other server never saw
    // a request.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(UpdateApply, ReplacesTheAppImageWithTheCheckedFile) {
    TempDir dir;
    const fs::path appimage = dir / "Quillomere-0.17.6.AppImage";
    test::write_text(appimage, "old launcher");
    MockHttps shared;
    MockHttps local(MockHttps::Scheme::http);
    const std::string manifest = local.origin() + "/latest.json";
    ScopedEnv url(kUpdateManifestEnv, manifest.c_str());

    {
        // With APPIMAGE unset, apply refuses before fetching anything, as the empty request log of
        // the local server shows.
        ScopedEnv none("APPIMAGE", nullptr);
        auto r = apply_update(shared.client(), "0.17.6", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "this copy of the launcher cannot update itself");
        EXPECT_TRUE(local.requests().empty());
    }
    ScopedEnv env("APPIMAGE", appimage.c_str());
    const std::string bytes(300000, 'n');
    local.serve(local.origin() + "/new.AppImage", {.body = bytes});
    std::string sha = sha256_hex(bytes);
    // The digest is uppercased to show that apply accepts it in either case.
    for (auto& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    local.serve(manifest, {.body = R"({"version":"0.17.6","appimage_url":")" + local.origin() +
                                   R"(/new.AppImage","appimage_sha256":")" + sha + R"("})"});
    // An equal version is refused even though its URL and checksum are valid.
    auto same = apply_update(shared.client(), "0.17.6", {});
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error().text(), "already up to date");

    local.serve(manifest, {.body = R"({"version":"0.18.0","appimage_url":")" + local.origin() + R"(/new.AppImage"})"});
    // With a URL but no checksum the error names the checksum; with neither, the missing AppImage
    // is reported.
    EXPECT_EQ(apply_update(shared.client(), "0.17.6", {}).error().text(), "no checksum in this release");
    local.serve(manifest, {.body = R"({"version":"0.18.0"})"});
    EXPECT_EQ(apply_update(shared.client(), "0.17.6", {}).error().text(), "no AppImage in this release");

    local.serve(manifest, {.body = R"({"version":"0.18.0","appimage_url":")" + local.origin() +
                                   R"(/new.AppImage","appimage_sha256":")" + sha + R"("})"});
    auto ok = apply_update(shared.client(), "0.17.6", {});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(test::read_text(appimage), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(appimage.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits. The replaced file must end up 0755 whatever
    // mode the test file was created with.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // This is the staging name update_staging_path gives this AppImage; it must be gone once the
    // replacement succeeds.
    EXPECT_FALSE(fs::exists(dir / "Quillomere-0.17.6.update"));
    EXPECT_TRUE(shared.requests().empty());  // everything went to the local server
}

// A transfer broken off mid-way leaves nothing beside the AppImage, not even
// what arrived of it; the next apply starts afresh.
TEST(UpdateApply, ABrokenDownloadLeavesNothingBesideTheAppImage) {
    TempDir dir;
    const fs::path appimage = dir / "Quillomere-0.17.6.AppImage";
    test::write_text(appimage, "old launcher");
    MockHttps shared;
    MockHttps local(MockHttps::Scheme::http);
    const std::string manifest = local.origin() + "/latest.json";
    const std::string package = local.origin() + "/new.AppImage";
    ScopedEnv url(kUpdateManifestEnv, manifest.c_str());
    ScopedEnv env("APPIMAGE", appimage.c_str());
    const std::string bytes(300000, 'n');
    local.serve(manifest, {.body = R"({"version":"0.18.0","appimage_url":")" + package +
                                   R"(","appimage_sha256":")" + sha256_hex(bytes) + R"("})"});
    auto beside = [&] { return test::listing_order(dir.path()); };
    const std::vector<std::string> only_the_appimage = {appimage.filename().string()};

    // cut_after makes the server stop after 100000 of the 300000 bytes, so the transfer fails
    // partway through the body.
    local.serve(package, {.body = bytes, .cut_after = 100000});
    auto cut = apply_update(shared.client(), "0.17.6", {});
    ASSERT_FALSE(cut);
    // The whole directory listing is compared, so a partial staging file or any other temporary
    // file would fail the check.
    EXPECT_EQ(beside(), only_the_appimage);
    EXPECT_EQ(test::read_text(appimage), "old launcher");

    // The same URL now serves the full body; the second apply must succeed with nothing left over
    // from the first.
    local.serve(package, {.body = bytes});
    auto ok = apply_update(shared.client(), "0.17.6", {});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(test::read_text(appimage), bytes);
    EXPECT_EQ(beside(), only_the_appimage);
}

TEST(UpdateLeftovers, RemovesOnlyTheOldFilesBesideTheLauncher) {
    TempDir dir;
    // The expected result shows which files go: quillomere.exe.old, WebView2Loader.dll.old and the
    // launcher's own name plus ".old". "other.old" and the launcher stay, which leaves two files.
    for (const char* name : {"quillomere.exe.old", "WebView2Loader.dll.old", "launcher.old", "other.old", "launcher"})
        test::write_text(dir / name, "x");
    remove_update_leftovers(dir / "launcher");
    EXPECT_EQ(test::listing_order(dir.path()).size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "other.old"));
    EXPECT_TRUE(fs::exists(dir / "launcher"));
    remove_update_leftovers(dir / "launcher");  // nothing left to remove: no complaint
    remove_update_leftovers("launcher");        // no folder: nothing happens
}

TEST(UpdateRestart, StartsTheAppImageElseTheCapturedLauncher) {
    TempDir dir;
    test::write_text(dir / "a.AppImage", "x");
    {
        ScopedEnv env("APPIMAGE", (dir / "a.AppImage").c_str());
        // An APPIMAGE that names an existing file is preferred over the launcher path passed in.
        EXPECT_EQ(restart_program("/opt/launcher"), dir / "a.AppImage");
    }
    ScopedEnv gone("APPIMAGE", (dir / "deleted.AppImage").c_str());
    // When the APPIMAGE path does not exist, the passed launcher path is used instead.
    EXPECT_EQ(restart_program("/opt/launcher"), fs::path("/opt/launcher"));
    EXPECT_TRUE(restart_program("").has_value());  // the running executable
}

}  // namespace
}  // namespace quillomere
