# Our subdivision rebuild against the image library's Subdiv2D: random and
# named site sets in ctest, and the long run (tests/subdivision_differential,
# not a ctest test) that .ci/checks/56-subdivision-differential runs.
add_library(site_cases STATIC ${CMAKE_CURRENT_LIST_DIR}/site_cases.cpp)
target_link_libraries(site_cases PUBLIC tessarin_engine)
target_include_directories(site_cases PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(subdivision_test ${CMAKE_CURRENT_LIST_DIR}/subdivision_test.cpp)
target_link_libraries(subdivision_test PRIVATE site_cases GTest::gtest GTest::gtest_main)
gtest_discover_tests(subdivision_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

add_executable(subdivision_differential ${CMAKE_CURRENT_LIST_DIR}/subdivision_differential.cpp)
target_link_libraries(subdivision_differential PRIVATE site_cases)
