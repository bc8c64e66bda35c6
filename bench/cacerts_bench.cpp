// The root store the HTTP engine makes once when its thread starts: every
// compiled-in root parsed from its DER bytes (new_root_store). The reference,
// measured in the same run, is OpenSSL's own loading of the same roots from
// Debian's PEM bundle (X509_STORE_load_file), what a program reading the
// system's bundle would pay instead. Each is the median of R runs.
//
// Usage: cacerts_bench [R] (default 21)
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "net/cacerts.hpp"

using namespace quillomere;

namespace {

constexpr const char* kBundle = "/etc/ssl/certs/ca-certificates.crt";

// Median milliseconds of `runs` calls of `make`; each store is checked to
// hold the roots and then freed outside the timing.
double median_ms(int runs, const char* what, const std::function<X509_STORE*()>& make) {
    std::vector<double> times;
    int held = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        X509_STORE* store = make();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!store) {
            std::fprintf(stderr, "%s: no store\n", what);
            std::exit(1);
        }
        held = sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
        X509_STORE_free(store);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-40s %7.2f ms (median of %d; %d certificates)\n", what, median, runs, held);
    return median;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 21);
    const double measured = median_ms(runs, "compiled-in roots (new_root_store)", [] { return new_root_store(); });
    const double reference = median_ms(runs, "PEM bundle (X509_STORE_load_file)", [] {
        X509_STORE* store = X509_STORE_new();
        if (store && X509_STORE_load_file(store, kBundle) != 1) {
            X509_STORE_free(store);
            return static_cast<X509_STORE*>(nullptr);
        }
        return store;
    });
    std::printf("store from the compiled-in roots: %.2f ms, %.2fx the PEM bundle's time\n", measured,
                measured / reference);
    return 0;
}
