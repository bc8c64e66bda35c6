# The lazy library layer (resolve.cpp, docs/architecture.md): the launcher's
# programs reach libcurl, libssl, libcrypto and libzip through stubs that load
# the library at the first call, instead of linking them. The test programs
# link the libraries directly (qm_core_libraries).
# (The top CMakeLists.txt enables the assembler on x86-64.)
foreach(name curl ssl crypto zip)
  find_library(QM_LAZY_LIBRARY_${name} NAMES lib${name}.so
    HINTS ${CURL_LIBRARY_DIRS} ${OPENSSL_LIBRARY_DIRS} ${LIBZIP_LIBRARY_DIRS} REQUIRED)
endforeach()

# qm_lazy_stubs(<name> <targets>...): an object library <name> with a stub
# for every function of those libraries that the static or object libraries
# <targets> call. A program links it instead of the libraries, after its
# other libraries.
function(qm_lazy_stubs name)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    # The trampoline is x86-64 code; elsewhere the libraries are linked.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE qm_core_libraries)
    return()
  endif()
  set(lazy_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(libraries)
  foreach(lib curl ssl crypto zip)
    list(APPEND libraries ${QM_LAZY_LIBRARY_${lib}})
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(inputs)
  foreach(t ${ARGN})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      list(APPEND inputs "$<TARGET_OBJECTS:${t}>")
    else()
      list(APPEND inputs "$<TARGET_FILE:${t}>")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${dir}/stubs.S ${dir}/table.c
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DINPUTS=$<JOIN:${inputs},,>" "-DLIBRARIES=$<JOIN:${libraries},,>"
            -DOUT_ASM=${dir}/stubs.S -DOUT_TABLE=${dir}/table.c
            -P ${lazy_dir}/generate_stubs.cmake
    DEPENDS ${ARGN} ${inputs} ${lazy_dir}/generate_stubs.cmake
    COMMENT "Writing the lazy library stubs of ${name}"
    VERBATIM)
  add_library(${name} OBJECT ${dir}/stubs.S ${dir}/table.c ${lazy_dir}/trampoline.S ${lazy_dir}/resolve.cpp)
  target_include_directories(${name} PUBLIC ${lazy_dir})
  target_link_libraries(${name} INTERFACE ${CMAKE_DL_LIBS})
endfunction()
