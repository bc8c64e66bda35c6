// The lazy library layer: the launcher does not link the libraries that only
// later work needs (libcurl, libssl, libcrypto, libzip); each function of
// them that the code calls is a small stub in the program instead, written
// at build time from what the code uses (generate_stubs.cmake). A stub jumps
// through its slot; the first call goes through the trampoline to
// qm_lazy_resolve, which loads the library by its soname, looks the function
// up, puts it into the slot and goes on to it, so every later call is one
// indirect jump. So the window shows before any of these libraries is read
// from disk, and a start that never downloads never loads them.
#include "lazy_libraries.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "lazy_table.h"

namespace {

constexpr unsigned kMaxLibraries = 8;
std::atomic<void*> g_handles[kMaxLibraries];

[[noreturn]] void cannot_load(const char* soname, const char* what) {
    std::fprintf(stderr, "quillomere: cannot load the library %s: %s\n", soname, what ? what : "unknown error");
    std::fflush(stderr);
    std::_Exit(101);
}

void* library(unsigned index) {
    void* handle = g_handles[index].load(std::memory_order_acquire);
    if (handle) return handle;
    // Two threads may both get here: dlopen counts, and both get the same
    // handle.
    handle = quillomere::load_library_or_exit(qm_lazy_sonames[index]);
    g_handles[index].store(handle, std::memory_order_release);
    return handle;
}

}  // namespace

namespace quillomere {

void* load_library_or_exit(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) cannot_load(soname, dlerror());
    return handle;
}

}  // namespace quillomere

// Called by the trampoline with the stub's number; returns the function.
// Threads racing on the same first call each look it up and store the same
// address.
extern "C" __attribute__((visibility("hidden"))) void* qm_lazy_resolve(unsigned long index) {
    static_assert(sizeof(void*) == 8);
    const qm_lazy_symbol& symbol = qm_lazy_symbols[index];
    if (symbol.library >= kMaxLibraries) std::abort();
    void* handle = library(symbol.library);
    dlerror();
    void* function = dlsym(handle, symbol.name);
    if (!function) cannot_load(qm_lazy_sonames[symbol.library], dlerror());
    __atomic_store_n(&qm_lazy_slots[index], function, __ATOMIC_RELEASE);
    return function;
}
