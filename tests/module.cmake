# The module as a host meets it: pallisk.auf loaded with dlopen, its exports,
# callbacks and window title, and its load-time PATH setup in child processes.
add_executable(module_host_test module_host_test.cpp)
target_link_libraries(module_host_test PRIVATE tessarin_host GTest::gtest GTest::gtest_main)
target_compile_definitions(module_host_test PRIVATE TESSARIN_MODULE_PATH="$<TARGET_FILE:pallisk>")
add_dependencies(module_host_test pallisk)
gtest_discover_tests(module_host_test DISCOVERY_TIMEOUT 60)

# A minimal host the load tests run in fresh processes.
add_executable(module_load_probe module_load_probe.cpp)
target_link_libraries(module_load_probe PRIVATE tessarin_host)

tessarin_test(module_load_test module_load_test.cpp)
target_compile_definitions(module_load_test PRIVATE
  TESSARIN_MODULE_PATH="$<TARGET_FILE:pallisk>" TESSARIN_PROBE_PATH="$<TARGET_FILE:module_load_probe>")
add_dependencies(module_load_test pallisk module_load_probe)

tessarin_test(callbacks_test callbacks_test.cpp)
target_link_libraries(callbacks_test PRIVATE tessarin_host)
