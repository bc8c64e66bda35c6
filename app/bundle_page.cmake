# Joins the deferred scripts of the main page into one file for the embedded
# copy of the front end: one request instead of nineteen before the page's
# first frame. Every script is strict and shares the page's global scope, so
# running them as one file in the same order changes nothing else. The style
# sheets (ui/style-*.css, linked in their order) are joined in that order
# into one style element in the page itself, so no request for them stands
# between the page and its first frame; they sit beside the page, so their
# relative addresses (fonts/, art/) resolve the same from it, and the page's
# policy allows inline styles.
#
#   cmake -DUI_DIR=<ui folder> -DOUT_DIR=<folder> -P bundle_page.cmake
# writes <OUT_DIR>/index.html (the style sheets inline, one script tag in
# place of the run of deferred ones) and <OUT_DIR>/app.js.
file(READ "${UI_DIR}/index.html" page)
string(REGEX MATCHALL "<link rel=\"stylesheet\" href=\"style-[a-z]+[.]css\">\n" links "${page}")
if(NOT links)
  message(FATAL_ERROR "index.html links no style sheet in the expected form")
endif()
set(css "")
set(first TRUE)
foreach(link ${links})
  string(REGEX REPLACE "<link rel=\"stylesheet\" href=\"([^\"]+)\">\n" "\\1" href "${link}")
  file(READ "${UI_DIR}/${href}" sheet)
  if(sheet MATCHES "</")
    message(FATAL_ERROR "${href} holds \"</\", which would end an inline style early")
  endif()
  string(APPEND css "${sheet}")
  if(first)
    string(REPLACE "${link}" "@STYLE@" page "${page}")
    set(first FALSE)
  else()
    string(REPLACE "${link}" "" page "${page}")
  endif()
endforeach()
# Every sheet is embedded only inside the page: a link left over (written in
# another form than above) would name a sheet the page never gets.
if(page MATCHES "<link")
  message(FATAL_ERROR "index.html links a style sheet that was not joined")
endif()
string(REPLACE "@STYLE@" "<style>\n${css}</style>\n" page "${page}")
string(REGEX MATCHALL "<script defer src=\"[^\"]+\"></script>\n" tags "${page}")
if(NOT tags)
  message(FATAL_ERROR "index.html has no deferred scripts to join")
endif()
set(bundle "")
set(first TRUE)
foreach(tag ${tags})
  string(REGEX REPLACE "<script defer src=\"([^\"]+)\"></script>\n" "\\1" src "${tag}")
  file(READ "${UI_DIR}/${src}" body)
  string(APPEND bundle "// ---- ${src}\n${body}\n")
  if(first)
    string(REPLACE "${tag}" "<script defer src=\"app.js\"></script>\n" page "${page}")
    set(first FALSE)
  else()
    string(REPLACE "${tag}" "" page "${page}")
  endif()
endforeach()
# The scripts under js/ are embedded only as part of app.js: a page that
# still names one (written in another form than above) would miss it.
if(page MATCHES "src=\"js/")
  message(FATAL_ERROR "index.html names a script under js/ that was not joined")
endif()
file(WRITE "${OUT_DIR}/app.js.new" "${bundle}")
file(WRITE "${OUT_DIR}/index.html.new" "${page}")
file(COPY_FILE "${OUT_DIR}/app.js.new" "${OUT_DIR}/app.js" ONLY_IF_DIFFERENT)
file(COPY_FILE "${OUT_DIR}/index.html.new" "${OUT_DIR}/index.html" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT_DIR}/app.js.new" "${OUT_DIR}/index.html.new")
