# What a test program of the Windows build needs to run under Wine, for
# tests/wine/ and the simulator's own test (sim/CMakeLists.txt).
#
# Wine hands a Unix variable named WINEQT_* to the program as QT_*; QT_*
# itself never reaches it. Without QT_FORCE_STDERR_LOGGING Qt Test writes to
# the Windows debug log and CTest sees nothing. fonts.conf keeps a font that
# Wine cannot serve to Qt out of sight.
set(VESK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix for the tests (made by tests/wine/prefix.sh)")
get_filename_component(_vesk_qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
set(VESK_WINE_TEST_ENV
  "WINEPREFIX=${VESK_WINEPREFIX}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "WINEPATH=Z:${_vesk_qt_prefix}/bin"
  "WINEQT_FORCE_STDERR_LOGGING=1"
  "FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/wine/fonts.conf")
