#include "net/cacerts.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "mock_https.hpp"

namespace quillomere {
namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

Owned<X509> compiled_root(std::size_t i) {
    const unsigned char* der = kRootCertificateData + kRootCertificates[i].offset;
    return Owned<X509>(d2i_X509(nullptr, &der, kRootCertificates[i].size));
}

// Whether the store hands out this certificate for its subject, the way a
// chain being built asks for an issuer.
bool store_finds(X509_STORE* store, X509* cert) {
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, nullptr, nullptr) != 1) return false;
    STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(ctx.get(), X509_get_subject_name(cert));
    bool match = false;
    for (int k = 0; found && k < sk_X509_num(found); ++k) match = match || X509_cmp(sk_X509_value(found, k), cert) == 0;
    sk_X509_pop_free(found, X509_free);
    return match;
}

// A chain of the certificate alone, its issuer looked up in the store.
bool verifies(X509_STORE* store, X509* cert) {
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) return false;
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME);
    return X509_verify_cert(ctx.get()) == 1;
}

TEST(RootCertificates, TableIsSortedBySubjectHash) {
    ASSERT_GT(kRootCertificateCount, 100u);
    for (std::size_t i = 0; i < kRootCertificateCount; ++i) {
        auto cert = compiled_root(i);
        ASSERT_TRUE(cert) << i;
        int ok = 0;
        EXPECT_EQ(X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, &ok),
                  kRootCertificates[i].subject_hash) << i;
        EXPECT_EQ(ok, 1);
        if (i) {
            EXPECT_LE(kRootCertificates[i - 1].subject_hash, kRootCertificates[i].subject_hash);
        }
    }
}

// Every compiled-in root is found, and a chain verifies exactly as against
// a store made here from every root; the store holds each root once, however
// often it is asked, and nothing else.
TEST(RootCertificates, StoreTrustsEveryCompiledInRootAndNothingElse) {
    Owned<X509_STORE> full(X509_STORE_new());
    ASSERT_TRUE(full);
    for (std::size_t i = 0; i < kRootCertificateCount; ++i) {
        auto cert = compiled_root(i);
        ASSERT_TRUE(cert);
        ASSERT_EQ(X509_STORE_add_cert(full.get(), cert.get()), 1);
    }
    Owned<X509_STORE> store(new_root_store());
    ASSERT_TRUE(store);
    const int held = sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get()));
    EXPECT_EQ(held, sk_X509_OBJECT_num(X509_STORE_get0_objects(full.get())));
    std::size_t verified = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < kRootCertificateCount; ++i) {
            auto cert = compiled_root(i);
            ASSERT_TRUE(cert);
            EXPECT_TRUE(store_finds(store.get(), cert.get())) << i;
            const bool expected = verifies(full.get(), cert.get());
            EXPECT_EQ(verifies(store.get(), cert.get()), expected) << i;
            verified += expected;
        }
    EXPECT_GT(verified, kRootCertificateCount);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), held);
    EXPECT_GT(held, 0);
    EXPECT_LE(static_cast<std::size_t>(held), kRootCertificateCount);

    // The tests' CA is no compiled-in root.
    const std::string& pem = test::MockHttps::ca_pem();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    ASSERT_TRUE(bio);
    Owned<X509> test_ca(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_TRUE(test_ca);
    EXPECT_FALSE(store_finds(store.get(), test_ca.get()));
    EXPECT_FALSE(verifies(store.get(), test_ca.get()));
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), held);
}

}  // namespace
}  // namespace quillomere
