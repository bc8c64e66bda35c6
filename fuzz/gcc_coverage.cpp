// Coverage feedback for libFuzzer targets built with g++.
//
// Code that uses the project's error types (std::expected) does not compile
// with the clang of this system against libstdc++ 12, and g++ has no
// -fsanitize=fuzzer. Such targets are built with g++ and
// -fsanitize-coverage=trace-pc, which calls __sanitizer_cov_trace_pc in every
// basic block; this file (built without that flag) turns each call into a hit
// on a table of 8-bit counters, hashed from the previous and the current
// block as AFL does, and hands the table to libFuzzer's runtime as it would
// a clang-instrumented module. libFuzzer's own trace-pc entry only prints
// that it is unsupported; the link keeps this definition instead.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

alignas(64) std::uint8_t counters[1 << 16];
thread_local std::uintptr_t previous = 0;

struct Register {
    Register() { __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters); }
} register_counters;

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::uintptr_t current = (pc >> 4) ^ (pc << 8);
    ++counters[(current ^ previous) & (sizeof counters - 1)];
    previous = current >> 1;
}
