# Installing the manual page, the Debian package, and the tests of what a
# user installs and first runs.

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/logsieve.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME logsieve)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "logsieve team <logsieve@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "clean up FidoNet mailer log files in place")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "logsieve team <logsieve@localhost>")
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
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)

if(LOGSIEVE_TESTS)
  set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests/install)
  add_test(NAME install.prefix_run
           COMMAND bash ${_t}/install_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.deb_contents
           COMMAND bash ${_t}/package_test.sh ${CMAKE_BINARY_DIR})
  add_test(NAME install.demo
           COMMAND bash ${_t}/demo_test.sh $<TARGET_FILE:logsieve>)
  add_test(NAME install.manual_lint
           COMMAND bash ${_t}/manual_test.sh groff ${CMAKE_CURRENT_SOURCE_DIR}
                   $<TARGET_FILE:logsieve>)
endif()
