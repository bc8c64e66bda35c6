# Root certificates compiled in: Debian's ca-certificates bundle, turned into
# DER bytes with a table by subject-name hash at build time (by a small tool
# built here, on the same OpenSSL the program uses).
set(QM_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of the compiled-in root certificates")
if(NOT EXISTS ${QM_CA_BUNDLE})
  message(FATAL_ERROR "${QM_CA_BUNDLE} is missing (Debian package ca-certificates)")
endif()
add_executable(qm_cacerts_embed ${PROJECT_SOURCE_DIR}/tools/cacerts_embed.cpp)
target_link_libraries(qm_cacerts_embed PRIVATE PkgConfig::OPENSSL)
set(QM_CACERTS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/cacerts_data.cpp)
add_custom_command(
  OUTPUT ${QM_CACERTS_SOURCE}
  COMMAND qm_cacerts_embed ${QM_CA_BUNDLE} ${QM_CACERTS_SOURCE}
  DEPENDS ${QM_CA_BUNDLE} qm_cacerts_embed
  COMMENT "Embedding root certificates")
target_sources(qm_core PRIVATE ${QM_CACERTS_SOURCE})
