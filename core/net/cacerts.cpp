#include "net/cacerts.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>

namespace quillomere {

namespace {

// Adds every compiled-in root with this subject to the lookup's store and
// answers with one of them, the way OpenSSL's hashed-folder lookup does: the
// answer borrows the store's reference.
int roots_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
    if (type != X509_LU_X509 || !name || !ret) return 0;
    int ok = 0;
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (!ok) {
        ERR_clear_error();
        return 0;
    }
    const RootCertificate* end = kRootCertificates + kRootCertificateCount;
    auto from = std::lower_bound(kRootCertificates, end, hash,
                                 [](const RootCertificate& r, unsigned long h) { return r.subject_hash < h; });
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    bool added = false;
    // Names differing only in what the hash does not see share it: each
    // candidate is compared in full.
    for (auto it = from; it != end && it->subject_hash == hash; ++it) {
        const unsigned char* der = kRootCertificateData + it->offset;
        X509* cert = d2i_X509(nullptr, &der, static_cast<long>(it->size));
        if (!cert) {
            ERR_clear_error();
            continue;
        }
        if (X509_NAME_cmp(X509_get_subject_name(cert), name) == 0) {
            if (X509_STORE_add_cert(store, cert) == 1)
                added = true;
            else
                ERR_clear_error();
        }
        X509_free(cert);
    }
    if (!added) return 0;
    if (X509_STORE_lock(store) != 1) return 0;
    X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* cert = found ? X509_OBJECT_get0_X509(found) : nullptr;
    int answered = 0;
    if (cert && X509_OBJECT_set1_X509(ret, cert) == 1) {
        // The store keeps the certificate; the answer only points at it.
        X509_free(cert);
        answered = 1;
    }
    X509_STORE_unlock(store);
    return answered;
}

// One lookup method for the whole process, made on first use.
X509_LOOKUP_METHOD* roots_method() {
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("quillomere compiled-in roots");
        if (m && X509_LOOKUP_meth_set_get_by_subject(m, &roots_by_subject) != 1) {
            X509_LOOKUP_meth_free(m);
            m = nullptr;
        }
        return m;
    }();
    return method;
}

}  // namespace

X509_STORE* new_root_store() {
    X509_LOOKUP_METHOD* method = roots_method();
    if (!method || kRootCertificateCount == 0) return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    if (!X509_STORE_add_lookup(store, method)) {
        ERR_clear_error();
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

}  // namespace quillomere
