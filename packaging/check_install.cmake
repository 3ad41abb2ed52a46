# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -DICON_SIZES="16;24;..."
#       [-DDESKTOP_FILE_VALIDATE=...] [-DAPPSTREAMCLI=...] -P check_install.cmake
# Installs the build into PREFIX and checks what a desktop finds there: both
# programs, a desktop entry whose command and icon exist, the icon in each
# size at that size, and AppStream data that agrees with the entry.
cmake_minimum_required(VERSION 3.25)
set(failures "")
macro(fail what)
  list(APPEND failures "${what}")
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

foreach(program vesk-research vesk-box-sim)
  if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
    fail("bin/${program} is missing")
  endif()
endforeach()

set(entry "${PREFIX}/share/applications/${APP_ID}.desktop")
if(NOT EXISTS "${entry}")
  fail("share/applications/${APP_ID}.desktop is missing")
else()
  file(STRINGS "${entry}" exec_line REGEX "^Exec=")
  file(STRINGS "${entry}" icon_line REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]*).*" "\\1" exec "${exec_line}")
  string(REGEX REPLACE "^Icon=" "" icon "${icon_line}")
  if(exec STREQUAL "" OR NOT EXISTS "${PREFIX}/bin/${exec}" OR IS_DIRECTORY "${PREFIX}/bin/${exec}")
    fail("the desktop entry runs '${exec}', which is not in bin/")
  endif()
  if(NOT icon STREQUAL APP_ID)
    fail("the desktop entry's icon is '${icon}', not the app id ${APP_ID}")
  endif()
endif()

set(hicolor "${PREFIX}/share/icons/hicolor")
if(NOT EXISTS "${hicolor}/scalable/apps/${APP_ID}.svg")
  fail("the scalable icon is missing")
endif()
foreach(size ${ICON_SIZES})
  set(png "${hicolor}/${size}x${size}/apps/${APP_ID}.png")
  if(NOT EXISTS "${png}")
    fail("the ${size}x${size} icon is missing")
    continue()
  endif()
  # PNG: 8 bytes of signature, the IHDR chunk's length and type, then width
  # and height as 32-bit big-endian numbers.
  file(READ "${png}" header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${header}" 0 8 width_hex)
  string(SUBSTRING "${header}" 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    fail("the ${size}x${size} icon is ${width}x${height}")
  endif()
endforeach()

set(metainfo "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
if(NOT EXISTS "${metainfo}")
  fail("share/metainfo/${APP_ID}.metainfo.xml is missing")
endif()

if(DESKTOP_FILE_VALIDATE AND EXISTS "${entry}")
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${entry}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR out MATCHES "(error|warning|hint): ")
    fail("desktop-file-validate on the installed entry: ${out}")
  endif()
endif()
# The whole tree as a software centre reads it: the metainfo's launchable
# names the installed desktop entry, whose icon is found in the theme.
if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net "${PREFIX}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    fail("appstreamcli validate-tree: ${out}")
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the installed tree in ${PREFIX}:\n  ${text}")
endif()
message(STATUS "installed tree in ${PREFIX} is complete")
