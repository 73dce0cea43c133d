# Debian package of marl: `cpack -G DEB` in the build tree writes
# marl_<version>-<revision>_<arch>.deb with the stripped program in /usr/bin,
# its manual page, compressed as Debian wants it, in /usr/share/man/man1, the
# copyright file and the Debian changelog in /usr/share/doc/marl, and its
# lintian overrides (packaging/lintian-overrides, each with its reason). The
# library dependencies are worked out by dpkg-shlibdeps from the binary itself:
# libc6 alone while the C++ runtime is linked into the program (the default,
# MARL_STATIC_RUNTIME; the GCC Runtime Library Exception of libstdc++ and
# libgcc allows it, with no notice for the copyright file and no Built-Using),
# libc6, libstdc++6 and libgcc-s1 with -DMARL_STATIC_RUNTIME=OFF.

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
# The revision of the Debian packaging comes from the top entry of the Debian
# changelog, "marl (VERSION-REVISION) ...", which must be of this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian marl_changelog_top LIMIT_COUNT 1)
if(NOT marl_changelog_top MATCHES "^marl \\(([^)-]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog.Debian: no entry 'marl (VERSION-REVISION)' on top")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/changelog.Debian is for marl ${CMAKE_MATCH_1}, the project is "
                  "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} on top")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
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

# The machine-readable copyright file, made from LICENSE so that the licence
# text is kept in one place. In its format a paragraph's text is indented by
# one space and an empty line is written as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE marl_license_lines)
list(FILTER marl_license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(marl_license_text "")
foreach(line IN LISTS marl_license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND marl_license_text " ${line}\n")
endforeach()
string(REGEX REPLACE "^ \\.\n" "" marl_license_text "${marl_license_text}")
set(CPACK_MARL_COPYRIGHT ${CMAKE_BINARY_DIR}/debian/copyright)
file(WRITE ${CPACK_MARL_COPYRIGHT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: marl
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: 2026 The marl developers
License: Expat
Comment: The licence known as the MIT licence; Expat is its name in this format.

License: Expat
${marl_license_text}")
set(CPACK_MARL_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
set(CPACK_MARL_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_MARL_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_layout.cmake)

include(CPack)
