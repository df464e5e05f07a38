# cmake -DSRC=... -DNODE=... -DSTAGE=... -DARCHIVE=... -DRSVG=... -DPACKER=... -P archiv.cmake
# Stages the web archive: our templates and static files, the files of the
# front-end packages the pages load, the PNG sizes of the app icon, and the
# precompressed forms of the text files.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${SRC}/templates DESTINATION ${STAGE})
file(COPY ${SRC}/static DESTINATION ${STAGE})

if(NOT EXISTS ${NODE}/bootstrap/dist/css/bootstrap.min.css)
  message(FATAL_ERROR "web/node_modules fehlt: bitte scripts/setup.sh ausführen (npm ci in web/)")
endif()
set(st ${STAGE}/static)
file(COPY ${NODE}/bootstrap/dist/css/bootstrap.min.css DESTINATION ${st}/css)
file(COPY ${NODE}/bootstrap/dist/js/bootstrap.bundle.min.js DESTINATION ${st}/js)
file(COPY ${NODE}/bootstrap-icons/font/bootstrap-icons.min.css DESTINATION ${st}/css)
file(COPY ${NODE}/bootstrap-icons/font/fonts/bootstrap-icons.woff2 DESTINATION ${st}/css/fonts)
file(READ ${NODE}/bootstrap/LICENSE lic)
file(WRITE ${st}/css/LICENSE-bootstrap.txt "${lic}")
file(READ ${NODE}/bootstrap-icons/LICENSE lic)
file(WRITE ${st}/css/fonts/LICENSE-bootstrap-icons.txt "${lic}")

# Inter (variable weight 100-900, normal and italic) and IBM Plex Mono (400,
# 500), Latin and Latin-extended subsets; our own small style sheets declare
# the faces.
set(inter ${NODE}/@fontsource-variable/inter)
foreach(sub latin latin-ext)
  foreach(style normal italic)
    file(COPY ${inter}/files/inter-${sub}-wght-${style}.woff2 DESTINATION ${st}/vendor/inter)
  endforeach()
endforeach()
file(READ ${inter}/LICENSE lic)
file(WRITE ${st}/vendor/inter/LICENSE.txt "${lic}")
set(plex ${NODE}/@fontsource/ibm-plex-mono)
foreach(sub latin latin-ext)
  foreach(w 400 500)
    file(COPY ${plex}/files/ibm-plex-mono-${sub}-${w}-normal.woff2 DESTINATION ${st}/vendor/ibm-plex-mono)
  endforeach()
endforeach()
file(READ ${plex}/LICENSE lic)
file(WRITE ${st}/vendor/ibm-plex-mono/LICENSE.txt "${lic}")

# App icons: the drawing in icon.svg, the maskable variant with its safe
# zone in icon-maskable.svg.
set(ic ${st}/icons)
foreach(pair "icon.svg;32;favicon-32.png" "icon.svg;180;icon-180.png" "icon.svg;192;icon-192.png"
             "icon.svg;512;icon-512.png" "icon-maskable.svg;192;icon-192-maskable.png"
             "icon-maskable.svg;512;icon-512-maskable.png")
  list(GET pair 0 svg)
  list(GET pair 1 px)
  list(GET pair 2 png)
  execute_process(COMMAND ${RSVG} -w ${px} -h ${px} -o ${ic}/${png} ${SRC}/static/icons/${svg} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "rsvg-convert ${svg} -> ${png} fehlgeschlagen")
  endif()
endforeach()
file(REMOVE ${ic}/icon-maskable.svg)

# gzip and Brotli forms of the text files, below vorkomprimiert/.
execute_process(COMMAND ${PACKER} ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Vorkomprimieren der statischen Dateien fehlgeschlagen")
endif()

file(GLOB_RECURSE files RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf ${ARCHIVE} --format=gnutar --mtime=2026-01-01 -- ${files}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Web-Archiv konnte nicht gepackt werden")
endif()
