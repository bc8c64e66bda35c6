// Settings with many module names: the compact text (the reply of
// get_settings and save_settings) and the pretty text ("settings.json") for
// N and 4N names. The time per name must stay flat: the 4N run is the
// measurement, the N run of the same process its reference.
//
// Usage: settings_bench [N] (default 40000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/settings.hpp"

using namespace quillomere;

namespace {

double seconds_for(std::size_t names) {
    Settings s = default_settings();
    for (std::size_t i = 0; i < names; ++i) s.modules["module-" + std::to_string(i)] = (i % 2) == 0;
    const auto start = std::chrono::steady_clock::now();
    std::size_t bytes = serialize_settings(s).size() + settings_pretty_text(s).size();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%8zu names: %.3f s (%zu bytes written)\n", names, took, bytes);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40000;
    const double reference = seconds_for(n);
    const double measured = seconds_for(4 * n);
    std::printf("4x the names took %.1fx the time (linear: about 4x; quadratic: about 16x)\n", measured / reference);
    return 0;
}
