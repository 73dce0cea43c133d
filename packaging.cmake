# Debian package of marl: `cpack -G DEB` in the build tree writes
# marl_<version>_<arch>.deb with the program in /usr/bin and its manual page,
# compressed as Debian wants it, in /usr/share/man/man1. The library
# dependencies are worked out by dpkg-shlibdeps from the binary itself.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME marl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The marl developers")
set(CPACK_PACKAGE_CONTACT "The marl developers <marl-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME marl)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE "")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description; the summary line comes from the project description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "marl reads one source text, carries out C preprocessing on it (directives,
conditional inclusion, macros, #include with a search list, #if with defined
and sizeof) and writes the result. For help and documentation sources it adds
#ifaspect, #iftopic, #endaspect and #example, announces .ITM include files and
marker lines with record lines, and joins the lines of .TEX files. DOS file
names and DOS text files (CR-LF line ends, Ctrl-Z) are handled.")

find_program(MARL_DPKG dpkg)
if(MARL_DPKG)
  execute_process(COMMAND ${MARL_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Debian keeps manual pages compressed: gzip the page in the staging tree
# after the install step and before the package is put together.
set(MARL_GZIP_MANPAGE_SCRIPT ${CMAKE_BINARY_DIR}/cpack_gzip_manpage.cmake)
file(WRITE ${MARL_GZIP_MANPAGE_SCRIPT} [=[
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/marl.1")
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${page} failed")
  endif()
endforeach()
]=])
set(CPACK_PRE_BUILD_SCRIPTS ${MARL_GZIP_MANPAGE_SCRIPT})

include(CPack)
