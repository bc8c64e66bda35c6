/*
 * Computes SHA-1 and SHA-256 through an OpenSSL digest context, using algorithm objects fetched
 * once per process. When a fetch yields null, the built-in EVP_sha1 or EVP_sha256 is used instead.
 * hex() finishes the context, and sha1_hex and sha256_hex are one-shot helpers over it.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

namespace quillomere {

namespace {

// The algorithms fetched once per process: OpenSSL 3 otherwise looks each
// one up again, under a shared lock, for every digest started.
const EVP_MD* algorithm(bool is_sha1) {
    // Function-local statics are initialised once, even across threads, and are never freed.
    static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* md = is_sha1 ? sha1 : sha256;
    if (md) return md;
    return is_sha1 ? EVP_sha1() : EVP_sha256();
}

}  // namespace

// The context is set up for the chosen algorithm at once, so update may follow directly.
HexDigest::HexDigest(Kind kind) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, algorithm(kind == Kind::sha1), nullptr); }
HexDigest::~HexDigest() { EVP_MD_CTX_free(ctx_); }

void HexDigest::update(const void* data, std::size_t len) { EVP_DigestUpdate(ctx_, data, len); }

std::string HexDigest::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    // Each byte gives two digits, high half first: 0x3f gives "3f", so SHA-1's 20 bytes give 40
    // digits.
    for (unsigned i = 0; i < len; ++i) {
        out += kDigits[md[i] >> 4];
        out += kDigits[md[i] & 15];
    }
    return out;
}

std::string sha1_hex(std::string_view data) {
    Sha1 sha;
    sha.update(data);
    return sha.hex();
}

std::string sha256_hex(std::string_view data) {
    Sha256 sha;
    sha.update(data);
    return sha.hex();
}

}  // namespace quillomere
