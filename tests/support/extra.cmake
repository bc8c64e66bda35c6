# Loopback HTTPS mock services run on cpp-httplib (built with OpenSSL).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(qm_test_support PUBLIC PkgConfig::HTTPLIB)
