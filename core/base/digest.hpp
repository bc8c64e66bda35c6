// SHA-1 and SHA-256 digests as lower-case hexadecimal text: downloads, mod
// look-ups, the self-update and the tests that build their fixtures with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillomere {

// A running digest over data fed in pieces.
class HexDigest {
public:
    ~HexDigest();
    HexDigest(const HexDigest&) = delete;
    HexDigest& operator=(const HexDigest&) = delete;
    void update(const void* data, std::size_t len);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest as lower-case hexadecimal digits; ends the digest.
    std::string hex();

protected:
    enum class Kind { sha1, sha256 };
    explicit HexDigest(Kind kind);

private:
    evp_md_ctx_st* ctx_;
};

// SHA-1: 40 hexadecimal digits.
class Sha1 final : public HexDigest {
public:
    Sha1() : HexDigest(Kind::sha1) {}
};

// SHA-256: 64 hexadecimal digits.
class Sha256 final : public HexDigest {
public:
    Sha256() : HexDigest(Kind::sha256) {}
};

// The SHA-1 of `data` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view data);
// The SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace quillomere
