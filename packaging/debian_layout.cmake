# Run by cpack on the staging tree of the Debian package, after the install
# step (which has stripped the program) and before the package is put
# together, to give it the layout Debian asks for: the program without the
# compiler's .comment section, the manual page compressed, /usr/share/doc/marl
# holding the machine-readable copyright file (which carries the licence, so
# the plain LICENSE of the install is left out) and the compressed Debian
# changelog, and the package's lintian overrides. The CPACK_MARL_* variables
# come from packaging.cmake.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/marl")

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${file} failed")
  endif()
endfunction()

execute_process(COMMAND "${CPACK_MARL_STRIP}" --remove-section=.comment --remove-section=.note
                        "${root}/bin/marl" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "strip of ${root}/bin/marl failed")
endif()

gzip_in_place("${root}/share/man/man1/marl.1")

file(REMOVE "${doc}/LICENSE")
set(perms OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY_FILE "${CPACK_MARL_COPYRIGHT}" "${doc}/copyright")
file(COPY_FILE "${CPACK_MARL_CHANGELOG}" "${doc}/changelog.Debian")
file(CHMOD "${doc}/copyright" "${doc}/changelog.Debian" PERMISSIONS ${perms})
gzip_in_place("${doc}/changelog.Debian")

set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${CPACK_MARL_LINTIAN_OVERRIDES}" "${overrides}/marl")
file(CHMOD "${overrides}/marl" PERMISSIONS ${perms})
