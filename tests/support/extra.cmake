# Loopback HTTPS mock services run on cpp-httplib (built with OpenSSL).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(qm_test_support PUBLIC PkgConfig::HTTPLIB)

# The fake game and the fake loader installer, compiled with javac at build
# time (tests/support/java). Tests find them through QM_FAKE_GAME_JAR and
# QM_FAKE_INSTALLER_JAR, and the real JDK's java through QM_REAL_JAVA.
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
set(QM_FAKE_JAVA_SRC ${CMAKE_CURRENT_SOURCE_DIR}/support/java)
set(QM_FAKE_JAVA_OUT ${CMAKE_CURRENT_BINARY_DIR}/fake-java)
set(QM_FAKE_JAVA_SOURCES ${QM_FAKE_JAVA_SRC}/FakeOps.java ${QM_FAKE_JAVA_SRC}/FakeGame.java
  ${QM_FAKE_JAVA_SRC}/FakeInstaller.java)
add_custom_command(
  OUTPUT ${QM_FAKE_JAVA_OUT}/FakeGame.jar ${QM_FAKE_JAVA_OUT}/FakeInstaller.jar
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QM_FAKE_JAVA_OUT}/classes
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 --release 17 -d ${QM_FAKE_JAVA_OUT}/classes ${QM_FAKE_JAVA_SOURCES}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QM_FAKE_JAVA_OUT}/FakeGame.jar --main-class FakeGame
    -C ${QM_FAKE_JAVA_OUT}/classes .
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${QM_FAKE_JAVA_OUT}/FakeInstaller.jar --main-class FakeInstaller
    -C ${QM_FAKE_JAVA_OUT}/classes .
  DEPENDS ${QM_FAKE_JAVA_SOURCES}
  COMMENT "Compiling the fake game and installer"
  VERBATIM)
add_custom_target(qm_fake_java DEPENDS ${QM_FAKE_JAVA_OUT}/FakeGame.jar ${QM_FAKE_JAVA_OUT}/FakeInstaller.jar)
add_dependencies(qm_test_support qm_fake_java)
target_compile_definitions(qm_test_support PUBLIC QM_REAL_JAVA="${Java_JAVA_EXECUTABLE}")
list(APPEND QM_TEST_PATHS
  QM_FAKE_GAME_JAR="${QM_FAKE_JAVA_OUT}/FakeGame.jar"
  QM_FAKE_INSTALLER_JAR="${QM_FAKE_JAVA_OUT}/FakeInstaller.jar")

# qm-record-race: one of two processes changing one record at once
# (tests/support/record_race.hpp). Tests find it through QM_RECORD_RACE_PATH.
add_executable(qm-record-race ${CMAKE_CURRENT_SOURCE_DIR}/support/workers/record_race.cpp)
target_link_libraries(qm-record-race PRIVATE qm_core)
add_dependencies(qm_test_support qm-record-race)
list(APPEND QM_TEST_PATHS QM_RECORD_RACE_PATH="$<TARGET_FILE:qm-record-race>")
