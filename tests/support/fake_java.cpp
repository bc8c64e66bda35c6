/*
 * Writes a fake Java home: an optional release file, and a bin/java shell script that runs the
 * real JDK, sleeps, or prints a set line to standard error. These are checked in that order, so
 * real wins over hang.
 */
#include "fake_java.hpp"

#include "testutil.hpp"

namespace quillomere::test {

namespace {

// Single-quoted for the shell.
std::string quoted(const std::string& text) {
    // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

fs::path make_fake_java_home(const fs::path& dir, const FakeJava& spec) {
    fs::create_directories(dir / "bin");
    if (spec.release_version)
        write_text(dir / "release", "IMPLEMENTOR=\"Fake\"\nJAVA_VERSION=\"" + *spec.release_version + "\"\n");
    std::string script = "#!/bin/sh\n";
    if (spec.real) script += "exec " + quoted(QM_REAL_JAVA) + " \"$@\"\n";
    else if (spec.hang) script += "exec sleep 3600\n";
    else script += "printf '%s\\n' " + quoted(spec.version_output) + " >&2\n";
    fs::path java = dir / "bin" / "java";
    write_text(java, script);
    fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return java;
}

}  // namespace quillomere::test
