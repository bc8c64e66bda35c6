// The public root certificates compiled into the program (Debian's
// ca-certificates bundle at build time). The system's certificate store is
// never read, so SSL_CERT_FILE and SSL_CERT_DIR change nothing.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quillomere {

// One certificate of the compiled-in set: its DER bytes in
// kRootCertificateData and the hash of its subject name (OpenSSL's
// X509_NAME_hash_ex, which also names the files of a hashed certificate
// folder). Generated into the build folder, sorted by the hash.
struct RootCertificate {
    std::uint32_t subject_hash;
    std::uint32_t offset;
    std::uint32_t size;
};
extern const unsigned char kRootCertificateData[];
extern const RootCertificate kRootCertificates[];
extern const std::size_t kRootCertificateCount;

// An owned certificate.
struct X509Free {
    void operator()(X509* cert) const;
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Every certificate of a PEM text (the tests' CA), in order.
std::vector<X509Ptr> parse_pem_certificates(std::string_view pem);

// A new certificate store that trusts exactly the compiled-in roots, each
// parsed from its DER bytes, and the `extra` certificates. The caller owns
// the store (X509_STORE_free). Nothing when OpenSSL fails.
X509_STORE* new_root_store(const std::vector<X509Ptr>& extra = {});

}  // namespace quillomere
