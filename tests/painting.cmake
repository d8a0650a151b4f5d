# Cell painting: the painting's own cases, and whole-frame golden hashes that
# pin the output of the engine bit for bit. A walk that strays into a free
# record can loop for ever; the timeout turns that into a failure.
foreach(name painting_test golden_frames_test)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE tessarin_engine GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
endforeach()
