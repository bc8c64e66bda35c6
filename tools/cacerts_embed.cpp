// Build-time tool: turns a PEM bundle of root certificates into a C++ source
// holding each certificate's DER bytes and a table sorted by the hash of the
// subject name, the same hash OpenSSL's hashed certificate folders are named
// by.
// Usage: qm_cacerts_embed <bundle.pem> <output.cpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Entry {
    unsigned long hash;
    std::size_t order;  // in the bundle
    std::string der;
};

int failed(const char* what) {
    std::fprintf(stderr, "qm_cacerts_embed: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return failed("usage: qm_cacerts_embed <bundle.pem> <output.cpp>");
    BIO* bio = BIO_new_file(argv[1], "r");
    if (!bio) return failed("cannot read the bundle");
    std::vector<Entry> entries;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        int ok = 0;
        unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(cert), nullptr, nullptr, &ok);
        unsigned char* der = nullptr;
        int length = i2d_X509(cert, &der);
        X509_free(cert);
        if (!ok || length <= 0) {
            BIO_free(bio);
            return failed("cannot encode a certificate");
        }
        entries.push_back({hash, entries.size(), std::string(reinterpret_cast<char*>(der), length)});
        OPENSSL_free(der);
    }
    // Only the end of the text may stop the reading.
    unsigned long error = ERR_peek_last_error();
    BIO_free(bio);
    if (ERR_GET_LIB(error) != ERR_LIB_PEM || ERR_GET_REASON(error) != PEM_R_NO_START_LINE)
        return failed("a certificate of the bundle does not parse");
    ERR_clear_error();
    if (entries.empty()) return failed("no certificates in the bundle");
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.hash, a.order) < std::tie(b.hash, b.order); });

    std::ostringstream out;
    out << "// Generated from " << argv[1] << "; do not edit.\n#include \"net/cacerts.hpp\"\n\nnamespace quillomere {\n\n"
        << "const unsigned char kRootCertificateData[] = {";
    std::size_t column = 0;
    for (const auto& e : entries)
        for (unsigned char c : e.der) {
            out << (column++ % 20 == 0 ? "\n" : "") << static_cast<unsigned>(c) << ',';
        }
    out << "\n};\n\nconst RootCertificate kRootCertificates[] = {\n";
    std::size_t offset = 0;
    for (const auto& e : entries) {
        out << "    {0x" << std::hex << e.hash << std::dec << "u, " << offset << "u, " << e.der.size() << "u},\n";
        offset += e.der.size();
    }
    out << "};\nconst std::size_t kRootCertificateCount = " << entries.size() << ";\n\n}  // namespace quillomere\n";

    std::string text = out.str();
    {
        std::ifstream old(argv[2], std::ios::binary);
        std::stringstream existing;
        existing << old.rdbuf();
        if (old && existing.str() == text) return 0;  // unchanged: nothing to rebuild
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) return failed("cannot write the output");
    return 0;
}
