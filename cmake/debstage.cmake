# Run by CPack on the staged files, before the Debian package is made:
# strips the binary as dh_strip does (the compiler's .comment and .note
# sections too) and adds the lintian overrides, which only the package
# needs.
set(_usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(_bin "${_usr}/${CPACK_LOGSIEVE_BINARY}")
execute_process(COMMAND "${CPACK_LOGSIEVE_STRIP}" --remove-section=.comment
                        --remove-section=.note --strip-unneeded "${_bin}"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "strip ${_bin} failed: ${_rc}")
endif()
file(MAKE_DIRECTORY "${_usr}/share/lintian/overrides")
configure_file("${CPACK_LOGSIEVE_OVERRIDES}" "${_usr}/share/lintian/overrides/logsieve" COPYONLY)
