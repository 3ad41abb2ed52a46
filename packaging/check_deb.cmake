# cmake -DBUILD_DIR=... -DOUT=... -DAPP_ID=... -DCPACK=... -DDPKG_DEB=... -P check_deb.cmake
# Builds the Debian package from the build tree and checks that it holds both
# programs, the desktop files, the manual pages, the copyright and changelog, and that it depends on what the client loads
# at run time, which no linker sees.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G DEB -B "${OUT}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs "${OUT}/*.deb")
list(LENGTH debs count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB made ${count} packages (status ${status}):\n${out}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --field "${debs}" Depends OUTPUT_VARIABLE depends RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb cannot read ${debs}")
endif()
execute_process(COMMAND "${DPKG_DEB}" --contents "${debs}" OUTPUT_VARIABLE contents)

set(failures "")
string(REGEX REPLACE " *\\([^)]*\\)" "" names "${depends}")
string(REGEX REPLACE "[ \n]" "" names "${names}")
string(REPLACE "," ";" names "${names}")
foreach(package libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6websockets6 libzip4 qt6-qpa-plugins
                qt6-translations-l10n fonts-noto-cjk fonts-noto-color-emoji)
  if(NOT package IN_LIST names)
    list(APPEND failures "Depends lacks ${package}: ${depends}")
  endif()
endforeach()
foreach(path ./usr/bin/vesk-research ./usr/bin/vesk-box-sim ./usr/share/applications/${APP_ID}.desktop
             ./usr/share/metainfo/${APP_ID}.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg
             ./usr/share/icons/hicolor/48x48/apps/${APP_ID}.png ./usr/share/man/man1/vesk-research.1.gz
             ./usr/share/man/man1/vesk-box-sim.1.gz ./usr/share/doc/vesk-research/copyright
             ./usr/share/doc/vesk-research/changelog.gz)
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    list(APPEND failures "the package lacks ${path}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${debs}:\n  ${text}")
endif()
message(STATUS "${debs}: Depends: ${depends}")
