/*
 * Drives the qm-record-race helper for tests, starting each run as a child whose standard output
 * is piped and whose standard error is shared with the test. A named pipe, the gate, orders the
 * races. The test creates it and holds it open, and each helper reports on its first output line
 * once it waits there. Only then does the test write one byte per waiting helper to release them.
 * Install and update commands run to their end: their reply is parsed from the output, or, for
 * runs that may kill themselves, only the exit status is returned. LockHolder keeps one helper
 * parked at a gate while it holds a lock.
 */
#include "record_race.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/fsutil.hpp"

namespace quillomere::test {

namespace {

// A named pipe the test keeps open for reading and writing, so a helper
// opening it never waits for a writer, and reading it waits for our byte.
Result<UniqueFd> make_gate(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return fail(os_error(errno));
    // Opening read-write does not block on Linux. Because this writer stays open, the helper's
    // read-only open returns at once, and its read blocks until a byte comes instead of seeing end
    // of file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return fail(os_error(errno));
    return fd;
}

Result<ChildProcess> start_helper(std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv.push_back(QM_RECORD_RACE_PATH);
    for (std::string& a : args) spec.argv.push_back(std::move(a));
    spec.out = StreamMode::pipe;
    spec.err = StreamMode::inherit;
    return ChildProcess::start(spec);
}

// The helper's first line: what it says once it waits at the gate.
Status expect_line(ChildProcess& child, UniqueFd& out, std::string_view expected) {
    // The descriptor is taken from the child once; an empty `out` means it was not taken yet. One
    // byte is read at a time so that nothing after the newline is consumed.
    if (!out) out = child.take_stdout();
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(out.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of file or an error ends the line early, so a helper that died before speaking fails
        // the comparison below.
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    if (line != expected) return fail("helper said \"" + line + "\" instead of \"" + std::string(expected) + "\"");
    return {};
}

Status open_gate(const UniqueFd& gate, std::size_t waiting) {
    // Each helper reads exactly one byte, so two waiting helpers get "gg" and one gets "g".
    const std::string bytes(waiting, 'g');
    return write_all(gate.get(), bytes);
}

Status wait_success(ChildProcess& child, std::string_view name) {
    QM_TRY(auto status, child.wait());
    // A null status from wait() counts as a failure, as does a non-success exit.
    if (!status || !status->success()) return fail(std::string(name) + " failed");
    return {};
}

}  // namespace

Status race_two_processes(std::string_view store, const fs::path& root, int rounds) {
    TempDir dir;
    const fs::path gate_path = dir / "gate";
    QM_TRY(UniqueFd gate, make_gate(gate_path));
    std::vector<ChildProcess> helpers;
    std::vector<UniqueFd> outs(2);
    // Both helpers are started before either is released; the tags "a" and "b" pick their roles in
    // the race.
    for (const char* tag : {"a", "b"}) {
        QM_TRY(ChildProcess child, start_helper({std::string(store), root.string(), tag, std::to_string(rounds),
                                                 gate_path.string()}));
        helpers.push_back(std::move(child));
    }
    // Both "ready" lines must arrive before the gate opens, so the two helpers begin their rounds
    // together.
    for (std::size_t i = 0; i < helpers.size(); ++i) QM_TRY_STATUS(expect_line(helpers[i], outs[i], "ready"));
    QM_TRY_STATUS(open_gate(gate, helpers.size()));
    // Both children are waited for before either result is checked, so none is left unreaped when
    // the first failed. Process a's error is reported ahead of b's.
    Status a = wait_success(helpers[0], "process a");
    Status b = wait_success(helpers[1], "process b");
    QM_TRY_STATUS(a);
    return b;
}

namespace {

// Runs the helper's install command and reads its one line of reply.
Result<std::string> install_in_other_process(std::vector<std::string> args) {
    QM_TRY(ChildProcess child, start_helper(std::move(args)));
    UniqueFd out = child.take_stdout();
    std::string said;
    char buf[4096];
    // The whole output is read to end of file before waiting, so the child never blocks on a full
    // pipe while we wait for its exit.
    for (;;) {
        const ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buf, static_cast<std::size_t>(n));
    }
    QM_TRY_STATUS(wait_success(child, "install_mod"));
    // For example, "ok done\n" yields "done", and "error no such project" yields a failure whose
    // text is "no such project".
    if (said.ends_with('\n')) said.pop_back();
    if (said.starts_with("ok ")) return said.substr(3);
    if (said.starts_with("error ")) return fail(said.substr(6));
    return fail("helper said \"" + said + "\"");
}

// Runs a helper command that may kill itself: its exit status.
Result<ExitStatus> run_to_its_end(std::vector<std::string> args) {
    // The command name is copied here because args is moved into the helper's argument list next.
    const std::string what = args.front();
    QM_TRY(ChildProcess child, start_helper(std::move(args)));
    QM_TRY(auto status, child.wait());
    // The status is returned without checking for success, since a run killed by a signal is an
    // expected outcome.
    if (!status) return fail(what + " did not end");
    return *status;
}

}  // namespace

Result<std::string> install_mod_in_other_process(const MockHttps& mock, const fs::path& root, std::string_view id,
                                                 std::string_view project) {
    // Six arguments, which the helper tells apart from the self-killing form's eight by their
    // count.
    return install_in_other_process({"install_mod", root.string(), std::string(id), std::string(project),
                                     std::to_string(mock.port()), MockHttps::ca_file().string()});
}

Result<std::string> install_content_in_other_process(const MockHttps& mock, const fs::path& root, std::string_view id,
                                                     std::string_view kind, std::string_view project,
                                                     const std::optional<std::string>& world) {
    // A missing world travels as "-", which the helper turns back into no world.
    return install_in_other_process({"install_content", root.string(), std::string(id), std::string(kind),
                                     std::string(project), world.value_or("-"), std::to_string(mock.port()),
                                     MockHttps::ca_file().string()});
}

Result<ExitStatus> install_mod_killed_in_other_process(const MockHttps& mock, const fs::path& root,
                                                       std::string_view id, std::string_view project, int kill_at,
                                                       int nth) {
    // The two trailing numbers make eight arguments, which switches the helper to its form that
    // kills itself at a commit step.
    return run_to_its_end({"install_mod", root.string(), std::string(id), std::string(project),
                           std::to_string(mock.port()), MockHttps::ca_file().string(), std::to_string(kill_at),
                           std::to_string(nth)});
}

Result<ExitStatus> install_content_killed_in_other_process(const MockHttps& mock, const fs::path& root,
                                                           std::string_view id, std::string_view kind,
                                                           std::string_view project,
                                                           const std::optional<std::string>& world, int kill_at,
                                                           int nth) {
    return run_to_its_end({"install_content", root.string(), std::string(id), std::string(kind), std::string(project),
                           world.value_or("-"), std::to_string(mock.port()), MockHttps::ca_file().string(),
                           std::to_string(kill_at), std::to_string(nth)});
}

Result<ExitStatus> update_mods_in_other_process(const MockHttps& mock, const fs::path& root, std::string_view id,
                                                std::string_view file, int kill_at) {
    // The helper accepts update_mods only with exactly these six arguments, kill_at included.
    return run_to_its_end({"update_mods", root.string(), std::string(id), std::string(file),
                           std::to_string(mock.port()), MockHttps::ca_file().string(), std::to_string(kill_at)});
}

Result<LockHolder> LockHolder::hold(const fs::path& lock_file) {
    LockHolder holder;
    // TempDir cannot be copied or moved, so it sits behind a pointer; the gate's path then stays
    // valid while the holder itself is moved.
    holder.dir_ = std::make_unique<TempDir>();
    const fs::path gate_path = *holder.dir_ / "gate";
    QM_TRY(holder.gate_, make_gate(gate_path));
    // The gate exists before the helper starts, because the helper opens it before taking the
    // lock.
    QM_TRY(holder.child_, start_helper({"hold", lock_file.string(), gate_path.string()}));
    UniqueFd out;
    // "held" is printed only after the lock is taken. The local `out` is dropped afterwards, since
    // the helper prints nothing more.
    QM_TRY_STATUS(expect_line(holder.child_, out, "held"));
    return holder;
}

Status LockHolder::release() {
    // A child that has ended has already let the lock go, so calling release() again does nothing.
    if (!child_.running()) return {};
    QM_TRY_STATUS(open_gate(gate_, 1));
    return wait_success(child_, "lock holder");
}

LockHolder::~LockHolder() {
    // Any error is dropped here; call release() first to see it.
    if (child_.running()) (void)release();
}

}  // namespace quillomere::test
