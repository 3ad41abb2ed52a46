# cmake -DLINTIAN=... -DDEB_DIR=... -P check_lintian.cmake
# Runs Debian's package checker on the package in DEB_DIR (made by the
# deb_package test) and fails on every error and warning, and on the
# information tags that a distribution's reviewer sends back as well:
# missing hardening and sections that need not be there.
cmake_minimum_required(VERSION 3.25)
file(GLOB debs "${DEB_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${DEB_DIR}, found ${count}")
endif()
execute_process(COMMAND "${LINTIAN}" --info --display-info --no-tag-display-limit "${debs}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
# One line per tag: "E: package: tag [details]", then explanations after "N:".
string(REGEX MATCHALL "(^|\n)[EWI]: [^\n]*" tags "${out}")
set(faults "")
foreach(line IN LISTS tags)
  string(STRIP "${line}" line)
  if(line MATCHES "^[EW]: " OR line MATCHES "^I: [^ ]+ (hardening-no-|binary-has-unneeded-section)")
    list(APPEND faults "${line}")
  endif()
endforeach()
if(NOT status EQUAL 0 AND faults STREQUAL "")
  message(FATAL_ERROR "lintian failed (status ${status}):\n${out}\n${err}")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "lintian on ${debs}:\n  ${text}\n\n${out}")
endif()
message(STATUS "lintian on ${debs}: no error, no warning, no hardening or section note${out}")
