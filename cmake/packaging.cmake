# Install rules and packages. On Linux: the program, its man page, the bash and zsh completion
# scripts and the documents for users under the usual prefixes, and a .deb for Debian 12; for
# Windows: one folder holding hnctl.exe, the licence, the README for users and the completion
# scripts for PowerShell and bash, packed as a .zip (scripts/package.sh also makes the .msi of
# that folder, packaging/windows/hnctl.wxs).
include(GNUInstallDirs)

# A cross build cannot run the program that writes the completion scripts: it takes those of a
# Linux build of the same sources.
set(HNCTL_COMPLETIONS_DIR "${CMAKE_BINARY_DIR}/completions" CACHE PATH
    "Folder with the completion scripts (hnctl.bash, _hnctl, hnctl.ps1) that packages ship")

# Everything a package ships is in the component "hnctl"; the component "license" holds the
# plain licence text, which the .deb carries in its copyright file instead.
if(WIN32)
  install(TARGETS hnctl RUNTIME DESTINATION . COMPONENT hnctl)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT hnctl)
  install(FILES packaging/user/README.md docs/events.schema.json DESTINATION . COMPONENT hnctl)
  # Optional so that a test build without them still installs; package.sh checks that they are
  # there.
  install(FILES ${HNCTL_COMPLETIONS_DIR}/hnctl.ps1 DESTINATION . RENAME hnctl-completion.ps1
          COMPONENT hnctl OPTIONAL)
  install(FILES ${HNCTL_COMPLETIONS_DIR}/hnctl.bash DESTINATION . RENAME hnctl-completion.bash
          COMPONENT hnctl OPTIONAL)
else()
  install(TARGETS hnctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT hnctl)
  # A stripped install (cpack, cmake --install --strip) also drops the compiler's notes, as
  # Debian's own packages do.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/hnctl\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT hnctl)

  # Debian wants documents compressed with gzip -9n: no name and no time stamp, so that two
  # builds of the same sources give the same package.
  find_program(HN_GZIP gzip REQUIRED)
  set(gzipped)
  foreach(source man/hnctl.1 packaging/debian/changelog)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/packaging/${name})
    add_custom_command(OUTPUT ${copy}.gz
                       COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
                       COMMAND ${HN_GZIP} -9nf ${copy}
                       DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND gzipped ${copy}.gz)
  endforeach()
  add_custom_target(hnctl_documents ALL DEPENDS ${gzipped})

  install(FILES ${CMAKE_BINARY_DIR}/packaging/hnctl.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT hnctl)
  install(FILES packaging/user/README.md packaging/debian/copyright docs/events.schema.json
                ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT hnctl)
  install(FILES ${HNCTL_COMPLETIONS_DIR}/hnctl.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME hnctl
          COMPONENT hnctl)
  install(FILES ${HNCTL_COMPLETIONS_DIR}/_hnctl
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT hnctl)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

  if(HNCTL_TESTS AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME man-page COMMAND ${PROJECT_SOURCE_DIR}/man/check-man-page.sh
                                   ${PROJECT_SOURCE_DIR}/man/hnctl.1 $<TARGET_FILE:hnctl>
                                   ${PROJECT_VERSION})
    set_tests_properties(man-page PROPERTIES SKIP_RETURN_CODE 77)
    hn_test_computes(man-page)
  endif()
endif()

set(CPACK_PACKAGE_NAME hnctl)
set(CPACK_PACKAGE_VENDOR "The hnctl authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "provisions a Harnwell Manager and the Quorvane vault it hosts")
set(CPACK_PACKAGE_DESCRIPTION
    "hnctl wires a Harnwell Manager, a key-management appliance, to the Quorvane
secrets vault that the appliance hosts, over HTTPS: it signs in to the
appliance, sets up single sign-on in the vault, hands the administration of
the vault gateway to the appliance, restarts the appliance's services and
finishes the gateway set-up. A read-only check reports beforehand what a run
would change and what would stop it.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL hnctl)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)  # unpacks to one folder, hnctl-<version>-win64
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The maintainers' address; set it to the team's own before publishing packages.
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "hnctl maintainers <hnctl@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps declares the libraries the program links against (OpenSSL, zlib, the C++
  # runtime) with the versions this build needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # bash loads the installed completion only through bash-completion's loader.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
