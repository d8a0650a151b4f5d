# The 32-bit Windows module under Wine. The first test builds it with
# scripts/windows into windows/ of this build directory (the image library's
# cross build is cached outside it and reused); the second runs the Windows
# test host on it, loading the module from a folder of its own and from the
# root of drive T:.
set(windows_build_dir ${CMAKE_BINARY_DIR}/windows)
string(REPLACE "/" "\\" windows_module "Z:${windows_build_dir}/pallisk.auf")
add_test(NAME windows_module_build COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows ${windows_build_dir})
set_tests_properties(windows_module_build PROPERTIES FIXTURES_SETUP windows_module TIMEOUT 3600 LABELS windows)
add_test(NAME windows_module_host_under_wine
         COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run-under-wine ${windows_build_dir}/module_host.exe
                 ${windows_module} "T:\\")
set_tests_properties(windows_module_host_under_wine PROPERTIES FIXTURES_REQUIRED windows_module TIMEOUT 300
                     LABELS windows)
