# The application shell: the window, the web-view host, the commands.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP3 REQUIRED IMPORTED_TARGET libsoup-3.0)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# The front end (every file under ui/, found anew at each build, so a new
# file is embedded without touching this list) and the icon, compiled into
# the program as one GResource under /de/pimvaro/quillomere. The main page is
# embedded with its deferred scripts joined into one file (ui/app.js), so it
# makes one request for them before its first frame; ui/ itself keeps one
# file per view, and the scripts under ui/js/ are not embedded a second time.
file(GLOB_RECURSE QM_UI_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${PROJECT_SOURCE_DIR}/ui/*)
set(QM_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/de.pimvaro.quillomere.png)
set(QM_PAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/page)
file(MAKE_DIRECTORY ${QM_PAGE_DIR})
add_custom_command(
  OUTPUT ${QM_PAGE_DIR}/index.html ${QM_PAGE_DIR}/app.js
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${PROJECT_SOURCE_DIR}/ui -DOUT_DIR=${QM_PAGE_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/bundle_page.cmake
  DEPENDS ${QM_UI_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/bundle_page.cmake
  COMMENT "Joining the main page's scripts")
# The window icon, also as raw RGBA rows: GTK takes these as they are.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(icon_pixels ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon_pixels.cpp)
target_link_libraries(icon_pixels PRIVATE PkgConfig::PIXBUF)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/icon.rgba
  COMMAND icon_pixels ${QM_ICON} ${CMAKE_CURRENT_BINARY_DIR}/icon.rgba
  DEPENDS icon_pixels ${QM_ICON}
  COMMENT "Unpacking the window icon")
set(QM_GRESOURCE_XML ${CMAKE_CURRENT_BINARY_DIR}/quillomere.gresource.xml)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/de/pimvaro/quillomere\">\n")
string(APPEND xml "    <file alias=\"icon.png\">app/icons/de.pimvaro.quillomere.png</file>\n")
string(APPEND xml "    <file alias=\"icon.rgba\">icon.rgba</file>\n")
string(APPEND xml "    <file alias=\"ui/index.html\">page/index.html</file>\n")
string(APPEND xml "    <file alias=\"ui/app.js\">page/app.js</file>\n")
foreach(f ${QM_UI_FILES})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
  if(rel STREQUAL "ui/index.html" OR rel MATCHES "^ui/js/.*\\.js$")
    continue()
  endif()
  string(REPLACE "&" "&amp;" rel "${rel}")
  string(REPLACE "<" "&lt;" rel "${rel}")
  string(APPEND xml "    <file>${rel}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${QM_GRESOURCE_XML}.new "${xml}")
file(COPY_FILE ${QM_GRESOURCE_XML}.new ${QM_GRESOURCE_XML} ONLY_IF_DIFFERENT)

set(QM_GRESOURCE_C ${CMAKE_CURRENT_BINARY_DIR}/quillomere_resources.c)
add_custom_command(
  OUTPUT ${QM_GRESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${PROJECT_SOURCE_DIR} --sourcedir=${CMAKE_CURRENT_BINARY_DIR}
          --generate-source --c-name qm_ui --manual-register --target=${QM_GRESOURCE_C} ${QM_GRESOURCE_XML}
  DEPENDS ${QM_GRESOURCE_XML} ${QM_UI_FILES} ${QM_ICON} ${CMAKE_CURRENT_BINARY_DIR}/icon.rgba ${QM_PAGE_DIR}/index.html ${QM_PAGE_DIR}/app.js
  COMMENT "Embedding the front end")

# Everything but main(): the production program and the test entry points
# link the same code.
file(GLOB QM_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/commands/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/*.cpp)
list(REMOVE_ITEM QM_APP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
add_library(qm_app STATIC ${QM_APP_SOURCES} ${QM_GRESOURCE_C})
set_source_files_properties(${QM_GRESOURCE_C} PROPERTIES COMPILE_OPTIONS "-Wno-pedantic;-Wno-overlength-strings")
target_include_directories(qm_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# The window libraries come first on the link line, so the dynamic loader
# searches them before libcurl, OpenSSL, libzip and their dependencies when
# it binds the many symbols GTK and WebKit use at start-up.
target_link_libraries(qm_app PUBLIC PkgConfig::WEBKIT PkgConfig::GTK3 PkgConfig::SOUP3 qm_core)

add_executable(quillomere ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(quillomere PRIVATE qm_app)
