# The example builds: CMake with Ninja and with Makefiles builds
# examples/CMakeLists.txt through marl, and make builds examples/dos/Makefile, each in a copy of the examples,
# and each follows changed and deleted headers through marl's dependency files.
set(MARL_EXAMPLE_CHECKS ${CMAKE_CURRENT_SOURCE_DIR}/examples)
foreach(generator Ninja "Unix Makefiles")
  string(REGEX REPLACE "^Unix " "" name "${generator}")
  string(TOLOWER "${name}" name)
  add_test(NAME examples/cmake_${name}
           COMMAND bash ${MARL_EXAMPLE_CHECKS}/check_cmake_build.sh
                   ${PROJECT_SOURCE_DIR} $<TARGET_FILE:marl> ${CMAKE_COMMAND} ${generator})
endforeach()
add_test(NAME examples/make
         COMMAND bash ${MARL_EXAMPLE_CHECKS}/check_make_build.sh
                 ${PROJECT_SOURCE_DIR} $<TARGET_FILE:marl>)
