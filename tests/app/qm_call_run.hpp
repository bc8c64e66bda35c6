// Runs the headless command runner qm-call on a data root with the given
// input lines and collects its output, one JSON value per line.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere::test {

struct RunResult {
    int status = -1;
    std::vector<nlohmann::json> lines;
    std::string raw;  // the whole standard output
};

// The path of this build's qm-call (kept out of the header, so that the
// tests including it compile alike in any build folder).
std::string qm_call_path();

// `env` is put before the command (for example "FOO=1"); `program` is
// another path of the runner (a link to it in a folder of its own).
inline RunResult run_qm_call(const fs::path& root, const std::string& input, const std::string& extra_args = "",
                             const std::string& env = "", const std::string& program = qm_call_path()) {
    TempDir io;
    write_text(io / "in", input);
    std::string cmd = env + " '" + program + "' --root '" + root.string() + "' " + extra_args + " < '" +
                      (io / "in").string() + "' > '" + (io / "out").string() + "' 2> '" + (io / "err").string() + "'";
    RunResult run;
    int rc = std::system(cmd.c_str());
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.raw = read_text(io / "out");
    std::istringstream out(run.raw);
    std::string line;
    while (std::getline(out, line)) run.lines.push_back(nlohmann::json::parse(line));
    return run;
}

// The qm-call flags that connect its client to the loopback services.
inline std::string mock_args(const MockHttps& https) {
    std::string args;
    for (const std::string& c : https.connect_to()) args += " --connect-to '" + c + "'";
    return args + " --ca '" + MockHttps::ca_file().string() + "'";
}

}  // namespace quillomere::test
