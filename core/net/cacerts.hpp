// The public root certificates compiled into the program (Debian's
// ca-certificates bundle at build time). The system's certificate store is
// never read, so SSL_CERT_FILE and SSL_CERT_DIR change nothing.
#pragma once

#include <cstddef>

namespace quillomere {

// One PEM text per certificate; generated into the build folder.
extern const char* const kRootCertificatesPem[];
extern const std::size_t kRootCertificateCount;

}  // namespace quillomere
