# Packaging checks: the manual page lints clean, `cmake --install` and the
# Debian package hold exactly the program and its manual page (and the program
# they hold runs), and the golden case of the bundled help example carries
# exact copies of examples/help.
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
                 ${CMAKE_CPACK_COMMAND} $<TARGET_FILE:marl>)
add_test(NAME packaging/example_files
         COMMAND Python3::Interpreter ${MARL_PACKAGING_DIR}/check_example_files.py
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/golden/examples/help.case)
# Both install from the build tree (cpack runs the install step too, and both
# write its manifest there), so they must not run at the same time.
set_tests_properties(packaging/install packaging/deb PROPERTIES RESOURCE_LOCK marl_build_tree)
