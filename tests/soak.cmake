# Hardening: the module loaded as a host loads it, run for long stretches,
# loaded and unloaded many times, and made to fail its allocations.
# Label "soak": the long run, skipped by the sanitizer suite (which covers the
# same code through every other test) and run short under valgrind.
function(hardening_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tessarin_host GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TESSARIN_MODULE_PATH="$<TARGET_FILE:pallisk>")
  add_dependencies(${name} pallisk)
endfunction()

hardening_test(soak_test ${CMAKE_CURRENT_LIST_DIR}/soak_test.cpp)
gtest_discover_tests(soak_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "soak;hardening" TIMEOUT 600)

hardening_test(load_unload_test ${CMAKE_CURRENT_LIST_DIR}/load_unload_test.cpp)
gtest_discover_tests(load_unload_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "hardening")

# Both replace the global operator new (failing_new.cpp). The image library is
# linked into the module test only for its default allocator, which the module
# shares; the painting test drives the engine directly.
hardening_test(fault_injection_test ${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp
               ${CMAKE_CURRENT_LIST_DIR}/failing_new.cpp)
target_link_libraries(fault_injection_test PRIVATE opencv_core)
gtest_discover_tests(fault_injection_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "hardening")

tessarin_test(painting_fault_test ${CMAKE_CURRENT_LIST_DIR}/painting_fault_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/failing_new.cpp)
