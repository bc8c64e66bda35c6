// Fake Java homes for the Java search and probe: a folder with a "release"
// file and a "bin/java" that prints a version, hangs, or runs the real JDK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillomere::test {

struct FakeJava {
    // The JAVA_VERSION value of "release" (written in double quotes); no
    // "release" file when absent.
    std::optional<std::string> release_version;
    // What "bin/java -version" prints to standard error (a line such as
    // `openjdk version "17.0.8" 2023-07-18`); ignored when `real` is set.
    std::string version_output;
    bool real = false;   // bin/java runs the real JDK with all its arguments
    bool hang = false;   // bin/java never ends (for the probe's deadline)
};

// Creates the home in `dir` (made when missing) and returns its bin/java.
std::filesystem::path make_fake_java_home(const std::filesystem::path& dir, const FakeJava& spec);

}  // namespace quillomere::test
