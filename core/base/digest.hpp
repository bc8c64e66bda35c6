// SHA-1 digests as lower-case hexadecimal text: downloads, mod look-ups and
// the tests that build their fixtures with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillomere {

// A running SHA-1 over data fed in pieces.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void update(const void* data, std::size_t len);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // 40 lower-case hexadecimal digits; ends the digest.
    std::string hex();

private:
    evp_md_ctx_st* ctx_;
};

// The SHA-1 of `data` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view data);

}  // namespace quillomere
