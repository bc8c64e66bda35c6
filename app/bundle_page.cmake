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
# Takes the tags of `form` (a pattern whose first group is the file named)
# out of `page`: the first gives way to `put`, the others go. The files
# named, in order, are left in `taken`; `what` names them in the failure when
# there is none.
function(take_tags form put what)
  string(REGEX MATCHALL "${form}" tags "${page}")
  if(NOT tags)
    message(FATAL_ERROR "index.html has no ${what} in the expected form")
  endif()
  set(files "")
  set(with "${put}")
  foreach(tag ${tags})
    string(REGEX REPLACE "${form}" "\\1" file "${tag}")
    list(APPEND files "${file}")
    string(REPLACE "${tag}" "${with}" page "${page}")
    set(with "")
  endforeach()
  set(page "${page}" PARENT_SCOPE)
  set(taken "${files}" PARENT_SCOPE)
endfunction()

file(READ "${UI_DIR}/index.html" page)
take_tags("<link rel=\"stylesheet\" href=\"(style-[a-z]+[.]css)\">\n" "@STYLE@" "style sheets")
set(css "")
foreach(href ${taken})
  file(READ "${UI_DIR}/${href}" sheet)
  if(sheet MATCHES "</")
    message(FATAL_ERROR "${href} holds \"</\", which would end an inline style early")
  endif()
  string(APPEND css "${sheet}")
endforeach()
# Every sheet is embedded only inside the page: a link left over (written in
# another form than above) would name a sheet the page never gets.
if(page MATCHES "<link")
  message(FATAL_ERROR "index.html links a style sheet that was not joined")
endif()
string(REPLACE "@STYLE@" "<style>\n${css}</style>\n" page "${page}")
take_tags("<script defer src=\"([^\"]+)\"></script>\n" "<script defer src=\"app.js\"></script>\n" "deferred scripts")
set(bundle "")
foreach(src ${taken})
  file(READ "${UI_DIR}/${src}" body)
  string(APPEND bundle "// ---- ${src}\n${body}\n")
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
