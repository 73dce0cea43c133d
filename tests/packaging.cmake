# Packaging checks: the manual page lints clean, `cmake --install` and the
# Debian package hold exactly the program, its manual page and the licence (in
# the package: the Debian copyright file and changelog), the program they hold
# runs, lintian finds nothing to warn about in the package, the golden case of
# the bundled help example carries exact copies of examples/help, and marl
# builds with neither GoogleTest nor Python at hand.
set(MARL_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

add_test(NAME packaging/manpage
         COMMAND bash ${MARL_PACKAGING_DIR}/check_manpage.sh
                 ${PROJECT_SOURCE_DIR}/doc/marl.1 ${PROJECT_VERSION})
add_test(NAME packaging/install
         COMMAND bash ${MARL_PACKAGING_DIR}/check_install.sh
                 ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND})
add_test(NAME packaging/deb
         COMMAND bash ${MARL_PACKAGING_DIR}/check_deb.sh
                 ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
                 ${CMAKE_CPACK_COMMAND} $<TARGET_FILE:marl> ${MARL_SANITIZE}
                 ${MARL_STATIC_RUNTIME_USED})
if(Python3_FOUND)
  add_test(NAME packaging/example_files
           COMMAND Python3::Interpreter ${MARL_PACKAGING_DIR}/check_example_files.py
                   ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/golden/examples/help.case)
endif()
add_test(NAME packaging/tool_alone
         COMMAND bash ${MARL_PACKAGING_DIR}/check_tool_alone.sh
                 ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND} ${CMAKE_CTEST_COMMAND}
                 ${CMAKE_GENERATOR} ${CMAKE_CXX_COMPILER})
# Both install from the build tree (cpack runs the install step too, and both
# write its manifest there), so they must not run at the same time.
set_tests_properties(packaging/install packaging/deb PROPERTIES RESOURCE_LOCK marl_build_tree)
