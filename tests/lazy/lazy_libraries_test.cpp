// The lazy library layer (app/lazy) in a program linked the way the launcher
// is: libcurl, libssl, libcrypto and libzip are not mapped until the first
// call into each, a first call keeps every argument (variadic ones, floating
// point ones and those on the stack among them), first calls from many
// threads at once all arrive, a library that cannot be loaded ends the
// program with its name, and the launcher's programs do not link them.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <curl/mprintf.h>
#include <openssl/crypto.h>
#include <zip.h>

#include <barrier>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lazy_libraries.hpp"
#include "lazy_table.h"

namespace {

// Whether a file named by the soname (or the soname and more version
// numbers: libcurl.so.4.8.0) is mapped into this process.
bool mapped(const std::string& soname) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        auto at = line.rfind("/" + soname);
        if (at == std::string::npos) continue;
        auto end = at + 1 + soname.size();
        if (end == line.size() || line[end] == '.') return true;
    }
    return false;
}

std::vector<std::string> sonames() {
    std::vector<std::string> out;
    for (const char* const* s = qm_lazy_sonames; *s; ++s) out.emplace_back(*s);
    return out;
}

// Each test runs in a process of its own (ctest), so each sees first calls.
TEST(LazyLibraries, EachLibraryIsMappedAtItsFirstCallOnly) {
    const auto names = sonames();
    ASSERT_EQ(names, (std::vector<std::string>{"libcurl.so.4", "libssl.so.3", "libcrypto.so.3", "libzip.so.4"}));
    for (const auto& name : names) EXPECT_FALSE(mapped(name)) << name << " before any call";
    EXPECT_EQ(curl_easy_strerror(CURLE_OK), std::string("No error"));
    EXPECT_TRUE(mapped("libcurl.so.4"));
    EXPECT_FALSE(mapped("libzip.so.4"));
    EXPECT_NE(std::string(zip_libzip_version()), "");
    EXPECT_TRUE(mapped("libzip.so.4"));
    EXPECT_EQ(OpenSSL_version_num() >> 28, 3u);
    EXPECT_TRUE(mapped("libcrypto.so.3"));
}

TEST(LazyLibraries, AFirstVariadicCallKeepsEveryArgument) {
    // Nine doubles (eight in vector registers, %al = 8, one on the stack)
    // and eight integer arguments (six in registers, two on the stack).
    char text[200];
    int n = curl_msnprintf(text, sizeof text, "%d %s %.2f %ld %.1f %c %.3f %d|%.1f %.1f %.1f %.1f %.1f %.1f", 7, "x",
                           2.5, 123456789012L, -1.0, 'q', 0.125, 9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.5);
    const std::string expected = "7 x 2.50 123456789012 -1.0 q 0.125 9|1.0 2.0 3.0 4.0 5.0 6.5";
    EXPECT_EQ(std::string(text), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));
    // An option set and read back through curl's variadic pair.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    int marker = 0;
    EXPECT_EQ(curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&marker)), CURLE_OK);
    void* back = nullptr;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_PRIVATE, &back), CURLE_OK);
    EXPECT_EQ(back, &marker);
    curl_easy_cleanup(easy);
}

TEST(LazyLibraries, FirstCallsFromManyThreadsAtOnceAllArrive) {
    constexpr int kThreads = 16;
    std::barrier start(kThreads);
    std::vector<std::string> versions(kThreads), errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            versions[i] = curl_version();
            errors[i] = curl_url_strerror(CURLUE_OK);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(versions[i].starts_with("libcurl/")) << versions[i];
        EXPECT_EQ(errors[i], "No error");
    }
}

TEST(LazyLibraries, ALibraryThatCannotBeLoadedEndsTheProgramNamingIt) {
    EXPECT_EXIT(quillomere::load_library_or_exit("libquillomere-absent.so.9"), ::testing::ExitedWithCode(101),
                "cannot load the library libquillomere-absent\\.so\\.9");
}

TEST(LazyLibraries, TheLaunchersProgramsDoNotLinkThem) {
    for (const char* program : {QM_LAUNCHER_PATH, QM_TEST_SHELL_PATH, QM_CALL_PROGRAM}) {
        SCOPED_TRACE(program);
        std::string command = std::string(QM_OBJDUMP) + " -p '" + program + "'";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string needed;
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            if (std::string(line).find("NEEDED") != std::string::npos) needed += line;
        EXPECT_EQ(pclose(pipe), 0);
        EXPECT_NE(needed.find("libgtk-3.so"), std::string::npos) << needed;
        for (const auto& name : sonames()) EXPECT_EQ(needed.find(name), std::string::npos) << needed;
    }
}

}  // namespace
