# The Windows build (cross-built with MinGW-w64, see scripts/build-windows.sh):
# the client as a GUI program with its own icon and version
# information, and the simulator's Winsock call.

enable_language(RC)

# Four-part version for the version resource: 0.1 -> 0.1.0.0.
set(_vesk_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
set(_vesk_version "")
foreach(_part IN LISTS _vesk_parts)
  if(_part STREQUAL "")
    set(_part 0)
  endif()
  list(APPEND _vesk_version ${_part})
endforeach()
list(SUBLIST _vesk_version 0 4 _vesk_version)
list(JOIN _vesk_version "," VESK_VERSION_COMMAS)

set(VESK_WINDOWS_ICON "${PROJECT_SOURCE_DIR}/packaging/icons/vesk-research.ico")
configure_file(packaging/windows/vesk-research.rc.in "${PROJECT_BINARY_DIR}/vesk-research.rc" @ONLY)

# No console window: the client writes nothing to a console anyway.
target_sources(research_widget PRIVATE "${PROJECT_BINARY_DIR}/vesk-research.rc")
set_target_properties(research_widget PROPERTIES WIN32_EXECUTABLE ON OUTPUT_NAME vesk-research)
# The resource compiler does not see the files that the script names.
set_property(SOURCE "${PROJECT_BINARY_DIR}/vesk-research.rc" APPEND PROPERTY OBJECT_DEPENDS
             "${VESK_WINDOWS_ICON}")

# The simulator resets connections through Winsock directly (SO_LINGER).
target_link_libraries(vesk-box-sim PRIVATE ws2_32)
