/* The tables of the lazy library layer, written at build time by
   generate_stubs.cmake, and the slots its stubs jump through. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct qm_lazy_symbol {
    const char* name;
    unsigned library; /* index into qm_lazy_sonames */
};

/* The libraries by soname, ending with a null pointer. */
extern const char* const qm_lazy_sonames[];
/* One entry per stub, in the order of the slots. */
extern const struct qm_lazy_symbol qm_lazy_symbols[];
extern const unsigned qm_lazy_symbol_count;
/* Where each stub jumps: at first its own way into the resolver. */
extern void* qm_lazy_slots[] __attribute__((visibility("hidden")));

#ifdef __cplusplus
}
#endif
