# The frei0r bridge: its arithmetic, the plug-in under a test host, many
# instances on many threads, and FFmpeg and melt end to end.
if(TARGET tessarin_frei0r)
  tessarin_test(frei0r_parameters_test frei0r/parameters_test.cpp)
  target_link_libraries(frei0r_parameters_test PRIVATE tessarin_frei0r_params)

  foreach(name bridge concurrency)
    add_executable(frei0r_${name}_test frei0r/${name}_test.cpp)
    target_link_libraries(frei0r_${name}_test PRIVATE tessarin_frei0r_params tessarin_host ${CMAKE_DL_LIBS}
                          GTest::gtest GTest::gtest_main)
    target_compile_definitions(frei0r_${name}_test PRIVATE
      TESSARIN_TEST_BRIDGE="$<TARGET_FILE:tessarin_frei0r>" TESSARIN_TEST_MODULE="$<TARGET_FILE:pallisk>")
    add_dependencies(frei0r_${name}_test tessarin_frei0r pallisk)
    gtest_discover_tests(frei0r_${name}_test DISCOVERY_TIMEOUT 60)
  endforeach()

  find_program(FFMPEG_PROGRAM ffmpeg)
  find_program(MELT_PROGRAM melt)
  # FFmpeg and melt cannot load a plug-in built with a sanitizer runtime.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    message(STATUS "sanitizer build: no frei0r end-to-end test")
  elseif(FFMPEG_PROGRAM AND MELT_PROGRAM)
    # The reference is the command-line host; a small host of our own
    # stands in where that is not built.
    if(TARGET tessarin)
      set(frei0r_reference cli $<TARGET_FILE:tessarin>)
    else()
      add_executable(frei0r_reference_render frei0r/reference_render.cpp)
      target_link_libraries(frei0r_reference_render PRIVATE tessarin_host)
      set(frei0r_reference raw $<TARGET_FILE:frei0r_reference_render> $<TARGET_FILE:pallisk>)
    endif()
    add_test(NAME frei0r_end_to_end
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/frei0r/end_to_end.sh
                     $<TARGET_FILE_DIR:tessarin_frei0r> ${CMAKE_CURRENT_BINARY_DIR}/frei0r_end_to_end
                     ${frei0r_reference})
    set_tests_properties(frei0r_end_to_end PROPERTIES TIMEOUT 300)
    add_test(NAME frei0r_install
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/frei0r/install_test.sh ${CMAKE_BINARY_DIR}
                     ${CMAKE_CURRENT_BINARY_DIR}/frei0r_install)
    set_tests_properties(frei0r_install PROPERTIES TIMEOUT 120)
  else()
    message(STATUS "ffmpeg or melt missing (Debian: ffmpeg, melt): no frei0r end-to-end test")
  endif()
endif()
