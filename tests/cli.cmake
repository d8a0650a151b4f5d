# The tessarin command-line host, run as a user runs it: the built program on
# real files made with ffmpeg, checked with ffprobe and by decoding frames.
if(TARGET tessarin)
  find_package(OpenCV REQUIRED COMPONENTS core imgcodecs)
  add_executable(cli_test cli/cli_test.cpp cli/run_program.cpp)
  target_link_libraries(cli_test PRIVATE GTest::gtest GTest::gtest_main opencv_core opencv_imgcodecs)
  target_compile_definitions(cli_test PRIVATE
    TESSARIN_BIN="$<TARGET_FILE:tessarin>"
    TESSARIN_PLATFORM_LIB="$<TARGET_FILE:tessarin_platform>")
  add_dependencies(cli_test tessarin pallisk)
  gtest_discover_tests(cli_test TEST_PREFIX "cli." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
