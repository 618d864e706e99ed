# Installing the manual page and the documentation, the Debian package, and
# the tests of what a user installs and first runs.

# Debian wants manual pages and changelogs compressed, without a name or a
# time stamp in the gzip header (gzip -9n), so that builds are reproducible.
find_program(GZIP gzip)
set(_doc ${CMAKE_CURRENT_SOURCE_DIR}/doc)
if(GZIP)
  foreach(f logsieve.1 changelog)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${f}.gz
                       COMMAND ${GZIP} -9n -c ${_doc}/${f} > ${CMAKE_CURRENT_BINARY_DIR}/${f}.gz
                       DEPENDS ${_doc}/${f} VERBATIM)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS
                    ${CMAKE_CURRENT_BINARY_DIR}/logsieve.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  set(_man ${CMAKE_CURRENT_BINARY_DIR}/logsieve.1.gz)
  set(_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
else()
  message(STATUS "gzip not found: manual page and changelog installed uncompressed")
  set(_man ${_doc}/logsieve.1)
  set(_changelog ${_doc}/changelog)
endif()

# The copyright file in Debian's machine-readable format, its licence text
# taken from LICENSE (paragraph breaks become " .").
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE _license)
string(REGEX REPLACE "^MIT License\n\n(Copyright [^\n]*)\n\n" "" _license_body "${_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${_license}")
set(_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" _license_body "${_license_body}")
string(REPLACE "\n\n" "\n.\n" _license_body "${_license_body}")
string(REPLACE "\n" "\n " _license_body "${_license_body}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: logsieve

Files: *
Copyright: ${_holder}
License: Expat
 ${_license_body}
")

install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The sysop's README; the repository's README.md is the developers'.
install(FILES doc/README ${CMAKE_CURRENT_BINARY_DIR}/copyright ${_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/cron.d/logsieve DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/cron.d)
install(FILES examples/systemd/logsieve@.service examples/systemd/logsieve@.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd)

# A packager puts their own address here.
set(LOGSIEVE_MAINTAINER "logsieve developers <logsieve@example.org>"
    CACHE STRING "Maintainer of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME logsieve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LOGSIEVE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "clean up FidoNet mailer log files in place")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The staged files stripped, and the lintian overrides added.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debstage.cmake)
set(CPACK_LOGSIEVE_STRIP ${CMAKE_STRIP})
set(CPACK_LOGSIEVE_BINARY ${CMAKE_INSTALL_BINDIR}/logsieve)
set(CPACK_LOGSIEVE_OVERRIDES ${CMAKE_CURRENT_SOURCE_DIR}/doc/lintian-overrides)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LOGSIEVE_MAINTAINER}")
# CPack puts the summary first; this is the long description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "logsieve shortens the log of a FidoNet mailer or tosser: it drops the
old dated entries at the top, keeps only the entries of a chosen severity
level and removes empty lines. The log is rewritten in place through a
work file, under a lock, and is restored whenever a run ends early, so
it is never lost; lines a mailer appends meanwhile are kept.")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (Debian: dpkg-dev): the package's Depends carry no versions")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, zlib1g")
endif()
include(CPack)

if(LOGSIEVE_TESTS)
  set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests/install)
  add_test(NAME install.prefix_run
           COMMAND bash ${_t}/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.deb_contents
           COMMAND bash ${_t}/package_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.examples
           COMMAND bash ${_t}/examples_test.sh $<TARGET_FILE:logsieve>
                   $<TARGET_FILE:faultinject> ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(install.examples PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME install.demo
           COMMAND bash ${_t}/demo_test.sh $<TARGET_FILE:logsieve>)
  add_test(NAME install.check_needs
           COMMAND bash ${_t}/needs_test.sh)
  add_test(NAME install.manual_lint
           COMMAND bash ${_t}/manual_test.sh groff ${CMAKE_CURRENT_SOURCE_DIR}
                   $<TARGET_FILE:logsieve>)
endif()
