# Installing: the client and the box simulator in bin/; on Linux also the
# desktop entry, the icon in the sizes that menus use and the AppStream data.
# CPack makes a Debian package of the same tree (cpack -G DEB).
include(GNUInstallDirs)

set(VESK_APP_ID tw.vesk.Research)
set(VESK_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VESK_ICON_SIZES 16 24 32 48 64 128 256)

install(TARGETS research_widget vesk-box-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # A stripped install (cmake --install --strip, CPack's strip option) also
  # drops the compilers' notes of their versions, which nothing reads.
  find_program(VESK_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program vesk-research vesk-box-sim)
        execute_process(COMMAND \"${VESK_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")

  # The manual pages and the changelog go in compressed, as Debian's policy
  # asks: gzip -9n, without a name or time in the header, so that the same
  # source always gives the same bytes.
  find_program(VESK_GZIP gzip REQUIRED)
  set(vesk_compressed "")
  foreach(source man/vesk-research.1 man/vesk-box-sim.1 debian/changelog)
    get_filename_component(name ${source} NAME)
    set(output ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                       COMMAND sh -c "\"$0\" -9n -c \"$1\" >\"$2\"" ${VESK_GZIP} ${VESK_PACKAGING_DIR}/${source}
                               ${output}
                       DEPENDS ${VESK_PACKAGING_DIR}/${source} VERBATIM)
    list(APPEND vesk_compressed ${output})
  endforeach()
  add_custom_target(vesk_compressed_docs ALL DEPENDS ${vesk_compressed})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/vesk-research.1.gz ${CMAKE_BINARY_DIR}/packaging/vesk-box-sim.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(vesk_docdir ${CMAKE_INSTALL_DATADIR}/doc/vesk-research)
  install(FILES ${VESK_PACKAGING_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${vesk_docdir})
  install(FILES ${VESK_PACKAGING_DIR}/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vesk-research)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${VESK_PACKAGING_DIR}/${VESK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${VESK_PACKAGING_DIR}/${VESK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Menus look the icon up by the desktop entry's Icon key, the app id.
  set(hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${VESK_PACKAGING_DIR}/icons/vesk-research.svg
          DESTINATION ${hicolor}/scalable/apps RENAME ${VESK_APP_ID}.svg)
  foreach(size ${VESK_ICON_SIZES})
    install(FILES ${VESK_PACKAGING_DIR}/icons/vesk-research-${size}.png
            DESTINATION ${hicolor}/${size}x${size}/apps RENAME ${VESK_APP_ID}.png)
  endforeach()
endif()

# ---- Checks of the above, where the checkers are installed. Left out of the
# sanitizer build: they run no code of ours.
if(VESK_BUILD_TESTS AND NOT VESK_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(VESK_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(VESK_APPSTREAMCLI appstreamcli)
  find_program(VESK_DPKG_DEB dpkg-deb)
  find_program(VESK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(VESK_FILE file) # cpack reads the programs' types with it

  if(VESK_DESKTOP_FILE_VALIDATE)
    add_test(NAME desktop_entry_valid
             COMMAND ${VESK_DESKTOP_FILE_VALIDATE} ${VESK_PACKAGING_DIR}/${VESK_APP_ID}.desktop)
    # It exits 0 on warnings and hints (such as a menu entry with no main
    # category, shown only in a catch-all section): faults here all the same.
    set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION "(error|warning|hint): ")
  endif()
  if(VESK_APPSTREAMCLI)
    add_test(NAME metainfo_valid
             COMMAND ${VESK_APPSTREAMCLI} validate --no-net ${VESK_PACKAGING_DIR}/${VESK_APP_ID}.metainfo.xml)
  endif()
  # The newest release in the AppStream data and in the changelog is this
  # version: release notes are written when the version goes up.
  add_test(NAME metainfo_release_is_project_version
           COMMAND ${CMAKE_COMMAND} -DMETAINFO=${VESK_PACKAGING_DIR}/${VESK_APP_ID}.metainfo.xml
                   -DCHANGELOG=${VESK_PACKAGING_DIR}/debian/changelog
                   -DVERSION=${PROJECT_VERSION} -P ${VESK_PACKAGING_DIR}/check_release.cmake)

  add_test(NAME install_tree
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-check
                   -DAPP_ID=${VESK_APP_ID} "-DICON_SIZES=${VESK_ICON_SIZES}"
                   -DDESKTOP_FILE_VALIDATE=${VESK_DESKTOP_FILE_VALIDATE} -DAPPSTREAMCLI=${VESK_APPSTREAMCLI}
                   -P ${VESK_PACKAGING_DIR}/check_install.cmake)

  if(VESK_DPKG_DEB AND VESK_DPKG_SHLIBDEPS AND VESK_FILE)
    add_test(NAME deb_package
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DOUT=${CMAKE_BINARY_DIR}/deb-check
                     -DAPP_ID=${VESK_APP_ID} -DCPACK=${CMAKE_CPACK_COMMAND} -DDPKG_DEB=${VESK_DPKG_DEB}
                     -P ${VESK_PACKAGING_DIR}/check_deb.cmake)
    # Both install the whole tree; one at a time keeps them from sharing a disk
    # burst with nothing gained.
    set_tests_properties(install_tree deb_package PROPERTIES RESOURCE_LOCK vesk_install FIXTURES_SETUP vesk_deb)
    # Debian's own checker on that same package (no second build): every
    # error and warning fails, and so do the notes on hardening and needless
    # sections, which lintian gives only as information.
    find_program(VESK_LINTIAN lintian)
    if(VESK_LINTIAN)
      add_test(NAME deb_lintian
               COMMAND ${CMAKE_COMMAND} -DLINTIAN=${VESK_LINTIAN} -DDEB_DIR=${CMAKE_BINARY_DIR}/deb-check
                       -P ${VESK_PACKAGING_DIR}/check_lintian.cmake)
      set_tests_properties(deb_lintian PROPERTIES FIXTURES_REQUIRED vesk_deb TIMEOUT 300)
    endif()
  endif()

  # The manual pages as man itself reads them (lintian runs the same).
  find_program(VESK_MAN man)
  if(VESK_MAN)
    foreach(page vesk-research vesk-box-sim)
      add_test(NAME man_page_${page}
               COMMAND sh -c "LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \"$0\" --warnings -E UTF-8 -l -Tutf8 -Z \"$1\" 2>&1 >/dev/null"
                       ${VESK_MAN} ${VESK_PACKAGING_DIR}/man/${page}.1)
      # man exits 0 on groff's warnings: any output is a fault.
      set_tests_properties(man_page_${page} PROPERTIES FAIL_REGULAR_EXPRESSION ".")
    endforeach()
  endif()
endif()

# ---- The package.
set(CPACK_PACKAGE_NAME vesk-research)
set(CPACK_PACKAGE_VENDOR VESK)
set(CPACK_PACKAGE_CONTACT "VESK <support@vesk.tw>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://vesk.tw/research/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for the VESK research box")
# Debian wants the long description in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "The VESK box is a local AI appliance that a physician connects to their
own computer with one Ethernet cable. This client holds one connection to
the box and offers six panels in Traditional Chinese: a daily digest of new
papers with PubMed links, writing, literature queries, OCR, transcription
and drawing.
.
The package also holds vesk-box-sim, a stand-in for the box on 127.0.0.1,
for trying the client without one.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The Qt libraries come from the programs' own links; the rest is loaded at
# run time: the platform plugins, Qt's own texts in Traditional Chinese, and
# the fonts without which Chinese text and the tabs' pictographs draw as boxes.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-noto-cjk, fonts-noto-color-emoji")
# PMID links open through xdg-open; on a Wayland desktop Qt draws natively
# with qt6-wayland (without it, through XWayland).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CPACK_GENERATOR)
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
