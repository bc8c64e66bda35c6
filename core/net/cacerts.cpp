#include "net/cacerts.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace quillomere {

X509_STORE* new_root_store() {
    if (kRootCertificateCount == 0) return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    for (std::size_t i = 0; i < kRootCertificateCount; ++i) {
        const unsigned char* der = kRootCertificateData + kRootCertificates[i].offset;
        X509* cert = d2i_X509(nullptr, &der, static_cast<long>(kRootCertificates[i].size));
        // The store takes its own reference to each certificate it adds.
        const bool added = cert && X509_STORE_add_cert(store, cert) == 1;
        X509_free(cert);
        if (!added) {
            // Every root parsed when it was compiled in: a failure here is
            // OpenSSL's own, and a store short of roots is no answer.
            ERR_clear_error();
            X509_STORE_free(store);
            return nullptr;
        }
    }
    return store;
}

}  // namespace quillomere
