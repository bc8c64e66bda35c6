# Root certificates compiled in: Debian's ca-certificates bundle, turned into
# one string per certificate at build time.
set(QM_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH "PEM bundle of the compiled-in root certificates")
if(NOT EXISTS ${QM_CA_BUNDLE})
  message(FATAL_ERROR "${QM_CA_BUNDLE} is missing (Debian package ca-certificates)")
endif()
set(QM_CACERTS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/cacerts_data.cpp)
add_custom_command(
  OUTPUT ${QM_CACERTS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QM_CA_BUNDLE} -DOUTPUT=${QM_CACERTS_SOURCE}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/net/cacerts.cmake
  DEPENDS ${QM_CA_BUNDLE} ${CMAKE_CURRENT_SOURCE_DIR}/net/cacerts.cmake
  COMMENT "Embedding root certificates")
target_sources(qm_core PRIVATE ${QM_CACERTS_SOURCE})
