# The Windows modules under Wine. The first test builds both with
# scripts/windows into windows/ of this build directory (the image library's
# cross builds are cached outside it and reused; where they cannot be made,
# every test here is skipped with a line saying how to set them up: see
# tests/windows/set-up-or-skip). Then the 32-bit test host runs on
# pallisk.auf, loading it from a folder of its own and from the root of drive
# T:, and the 64-bit one on tessarin.auf2 (with the address space limited,
# for its forced allocation failure).
set(windows_build_dir ${CMAKE_BINARY_DIR}/windows)
set(windows_gate ${PROJECT_SOURCE_DIR}/tests/windows/set-up-or-skip)
set(run_under_wine ${PROJECT_SOURCE_DIR}/tests/windows/run-under-wine)
string(REPLACE "/" "\\" windows_module "Z:${windows_build_dir}/pallisk.auf")
string(REPLACE "/" "\\" windows_plugin "Z:${windows_build_dir}/tessarin.auf2")
add_test(NAME windows_module_build COMMAND ${windows_gate} build ${windows_build_dir})
set_tests_properties(windows_module_build PROPERTIES FIXTURES_SETUP windows_module TIMEOUT 3600 LABELS windows
                     SKIP_RETURN_CODE 77)
add_test(NAME windows_module_host_under_wine
         COMMAND ${windows_gate} run ${windows_build_dir} ${run_under_wine} ${windows_build_dir}/module_host.exe
                 ${windows_module} "T:\\")
add_test(NAME windows_plugin_host_under_wine
         COMMAND ${windows_gate} run ${windows_build_dir} ${run_under_wine} --address-space 16
                 ${windows_build_dir}/x86_64/plugin_host.exe ${windows_plugin})
set_tests_properties(windows_module_host_under_wine windows_plugin_host_under_wine PROPERTIES
                     FIXTURES_REQUIRED windows_module TIMEOUT 300 LABELS windows SKIP_RETURN_CODE 77)
