# cmake -DMETAINFO=file -DCHANGELOG=file -DVERSION=x.y -P check_release.cmake
# Fails unless the newest (first) release in the AppStream data and the
# newest entry of the Debian changelog are both VERSION.
cmake_minimum_required(VERSION 3.25)
file(READ "${METAINFO}" text)
string(REGEX MATCH "<release [^>]*version=\"([^\"]*)\"" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${METAINFO} has no <release>")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "the newest release in ${METAINFO} is ${CMAKE_MATCH_1}, the project's version is ${VERSION}: "
                      "add a <release> with its notes")
endif()
# Its first line: "vesk-research (VERSION) distribution; urgency=...".
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^vesk-research \\(([^)]*)\\) " OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "the newest entry in ${CHANGELOG} is '${first}', the project's version is ${VERSION}: "
                      "add an entry with its changes")
endif()
