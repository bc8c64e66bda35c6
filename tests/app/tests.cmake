# Tests of the application shell, the headless command runner qm-call and the
# test entry point of the window layer.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# qm-call: the real App and dispatcher without a window (see
# docs/architecture.md). Integration tests find it through qm_call_path()
# (qm_call_run.hpp) or QM_CALL_PATH.
add_executable(qm-call ${CMAKE_CURRENT_SOURCE_DIR}/app/qm_call.cpp)
target_link_libraries(qm-call PRIVATE qm_app)
target_include_directories(qm-call PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
list(APPEND QM_TEST_PATHS QM_CALL_PATH="$<TARGET_FILE:qm-call>")

# The launcher with WebDriver automation switched on, for window tests and
# the start-up benchmark. The launcher itself takes no options.
add_executable(quillomere-test-shell ${CMAKE_CURRENT_SOURCE_DIR}/app/test_shell.cpp)
target_link_libraries(quillomere-test-shell PRIVATE qm_app)
target_include_directories(quillomere-test-shell PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)

# The launcher in real windows (Xvfb, WebKitWebDriver, screen pictures) for
# the window tests and the journeys.
add_library(qm_real_window STATIC ${CMAKE_CURRENT_SOURCE_DIR}/app/real_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/app/qm_call_run.cpp)
target_include_directories(qm_real_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/app)
target_link_libraries(qm_real_window PUBLIC qm_test_support PkgConfig::X11 PkgConfig::HTTPLIB PkgConfig::ZLIB)
list(APPEND QM_TEST_PATHS
  QM_TEST_SHELL_PATH="$<TARGET_FILE:quillomere-test-shell>"
  QM_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output"
  QM_LAUNCHER_PATH="$<TARGET_FILE:quillomere>")
list(APPEND QM_TEST_PATH_USERS app/real_window.cpp app/qm_call_run.cpp app/qm_call_test.cpp
  app/instance_commands_test.cpp app/window_test.cpp app/window_look_test.cpp)

file(GLOB QM_APP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/*_test.cpp)
foreach(src ${QM_APP_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE qm_app qm_test_support qm_real_window GTest::gtest_main)
  add_dependencies(${name} qm-call quillomere-test-shell quillomere)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS app)
endforeach()
