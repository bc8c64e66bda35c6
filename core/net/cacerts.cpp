#include "net/cacerts.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace quillomere {

void X509Free::operator()(X509* cert) const { X509_free(cert); }

std::vector<X509Ptr> parse_pem_certificates(std::string_view pem) {
    std::vector<X509Ptr> out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return out;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert);
    ERR_clear_error();  // the end of the text shows up as a "no start line" error
    BIO_free(bio);
    return out;
}

X509_STORE* new_root_store(const std::vector<X509Ptr>& extra) {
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
    for (const auto& cert : extra)
        if (X509_STORE_add_cert(store, cert.get()) != 1) ERR_clear_error();  // duplicates are harmless
    return store;
}

}  // namespace quillomere
