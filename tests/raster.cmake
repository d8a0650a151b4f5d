# The cell rasteriser against the image library's calls, and the painting
# that leaves out overwritten work against the plain painting order: random
# and named cases in ctest, and the long runs (tests/raster_differential,
# not a ctest test) that .ci/checks/55-raster-differential runs by the
# million.
add_library(polygon_cases STATIC ${CMAKE_CURRENT_LIST_DIR}/polygon_cases.cpp)
target_link_libraries(polygon_cases PUBLIC tessarin_engine)
target_include_directories(polygon_cases PUBLIC ${CMAKE_CURRENT_LIST_DIR})
add_library(painting_cases STATIC ${CMAKE_CURRENT_LIST_DIR}/painting_cases.cpp)
target_link_libraries(painting_cases PUBLIC tessarin_engine)
target_include_directories(painting_cases PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(raster_test ${CMAKE_CURRENT_LIST_DIR}/raster_test.cpp)
target_link_libraries(raster_test PRIVATE polygon_cases painting_cases GTest::gtest GTest::gtest_main)
gtest_discover_tests(raster_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_executable(raster_differential ${CMAKE_CURRENT_LIST_DIR}/raster_differential.cpp)
target_link_libraries(raster_differential PRIVATE polygon_cases painting_cases)
