# The tessarin command-line host, run as a user runs it: the built program on
# real files made with ffmpeg, checked with ffprobe and by decoding frames.
if(TARGET tessarin)
  find_package(OpenCV REQUIRED COMPONENTS core imgcodecs)
  add_executable(cli_test cli/cli_test.cpp cli/clip_kinds_test.cpp cli/clip_tools.cpp cli/run_program.cpp)
  # The module applied here, to hold the frames of a render to it.
  target_link_libraries(cli_test PRIVATE tessarin_host GTest::gtest GTest::gtest_main opencv_core opencv_imgcodecs)
  target_compile_definitions(cli_test PRIVATE
    TESSARIN_BIN="$<TARGET_FILE:tessarin>"
    TESSARIN_MODULE_PATH="$<TARGET_FILE:pallisk>"
    TESSARIN_PLATFORM_LIB="$<TARGET_FILE:tessarin_platform>")
  add_dependencies(cli_test tessarin pallisk)
  gtest_discover_tests(cli_test TEST_PREFIX "cli." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
