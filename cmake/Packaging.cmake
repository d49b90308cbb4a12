# Installation and the Debian packages: `cpack -G DEB` in a build folder makes
# two packages, segfetch (the command line, in bin) and web-installer (the
# installer, in sbin: an administrator's tool that runs as root). Their
# run-time dependencies come from dpkg-shlibdeps (packages dpkg-dev and file),
# so apt resolves the Poco, OpenSSL and GTK libraries the programs were linked
# with.
include(GNUInstallDirs)

set(WEBINSTALLER_PACKAGE_MAINTAINER "Norvale installer team <installer@norvale.example>"
  CACHE STRING "Maintainer named in the Debian packages")

if(TARGET segfetch)
  install(TARGETS segfetch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT segfetch)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/segfetch COMPONENT segfetch)
  # The manual page, compressed as Debian keeps them (gzip -n: the same bytes
  # from every build), made with the program; and the bash completion.
  set(segfetch_man ${PROJECT_BINARY_DIR}/cli/segfetch.1)
  add_custom_command(OUTPUT ${segfetch_man}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cli/segfetch.1 ${segfetch_man}
    COMMAND gzip -9nf ${segfetch_man}
    DEPENDS ${PROJECT_SOURCE_DIR}/cli/segfetch.1 VERBATIM)
  add_custom_target(segfetch_man DEPENDS ${segfetch_man}.gz)
  add_dependencies(segfetch segfetch_man)
  install(FILES ${segfetch_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT segfetch)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/segfetch.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME segfetch
    COMPONENT segfetch)
  list(APPEND webinstaller_components segfetch)
endif()
if(TARGET web-installer)
  install(TARGETS web-installer RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT installer)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/web-installer COMPONENT installer)
  list(APPEND webinstaller_components installer)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME webinstaller)
set(CPACK_PACKAGE_VENDOR "Norvale")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${WEBINSTALLER_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The packaged programs carry no symbols; the build folder keeps them.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${webinstaller_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WEBINSTALLER_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://download.norvale.example/")

set(CPACK_DEBIAN_SEGFETCH_PACKAGE_NAME segfetch)
set(CPACK_DEBIAN_SEGFETCH_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SEGFETCH_DESCRIPTION
  "segmented, resumable downloader for HTTP, HTTPS and FTP
segfetch downloads one file over several connections at once, shares the
remaining ranges between connections as they finish, and resumes an
interrupted download byte for byte when run again.")

set(CPACK_DEBIAN_INSTALLER_PACKAGE_NAME web-installer)
set(CPACK_DEBIAN_INSTALLER_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_INSTALLER_DESCRIPTION
  "web installer for the ${WEBINSTALLER_PRODUCT_NAME} setup program
web-installer downloads the setup program built into it into a data folder
under ${WEBINSTALLER_DATA_ROOT}, checks its SHA-256 digest and size, runs it
and deletes it. It shows a progress window when a display is available and a
progress line on the terminal otherwise. It is run as root.")

include(CPack)
