# The frei0r bridge: its arithmetic, the plug-in under a test host, many
# instances on many threads, and FFmpeg and melt end to end.
if(TARGET tessarin_frei0r)
  tessarin_test(frei0r_parameters_test frei0r/parameters_test.cpp)
  target_link_libraries(frei0r_parameters_test PRIVATE tessarin_frei0r_params)
  # The Kdenlive and Shotcut panels against the bridge's arithmetic.
  set(frei0r_share ${PROJECT_SOURCE_DIR}/apps/frei0r/share)
  tessarin_test(frei0r_panels_test frei0r/panels_test.cpp)
  target_link_libraries(frei0r_panels_test PRIVATE tessarin_frei0r_params)
  target_compile_definitions(frei0r_panels_test PRIVATE
    TESSARIN_KDENLIVE_EFFECT="${frei0r_share}/kdenlive/effects/frei0r_tessarin.xml"
    TESSARIN_SHOTCUT_UI="${frei0r_share}/shotcut/qml/filters/tessarin/ui.qml")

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
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/frei0r/install_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                     ${CMAKE_CURRENT_BINARY_DIR}/frei0r_install)
    set_tests_properties(frei0r_install PROPERTIES TIMEOUT 120)
    # The editors: Kdenlive and Shotcut projects under melt, gst-launch and
    # GES against the command-line host, frame for frame; Shotcut's listing.
    find_program(GST_LAUNCH_PROGRAM gst-launch-1.0)
    find_program(GES_LAUNCH_PROGRAM ges-launch-1.0)
    if(TARGET tessarin AND GST_LAUNCH_PROGRAM AND GES_LAUNCH_PROGRAM)
      add_test(NAME frei0r_editors_table
               COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/frei0r/editors_table.sh $<TARGET_FILE_DIR:tessarin_frei0r>
                       ${CMAKE_CURRENT_BINARY_DIR}/frei0r_editors_table $<TARGET_FILE:tessarin>)
      set_tests_properties(frei0r_editors_table PROPERTIES TIMEOUT 300)
    else()
      message(STATUS "gst-launch-1.0 or ges-launch-1.0 missing (Debian: gstreamer1.0-tools, ges1.0-tools): "
                     "no editors' table test")
    endif()
    find_program(SHOTCUT_PROGRAM shotcut)
    find_program(XVFB_RUN_PROGRAM xvfb-run)
    if(SHOTCUT_PROGRAM AND XVFB_RUN_PROGRAM)
      add_test(NAME frei0r_shotcut_listing
               COMMAND sh -c "cmake --install '${CMAKE_BINARY_DIR}' --prefix '${CMAKE_CURRENT_BINARY_DIR}/shotcut_prefix' >/dev/null && '${CMAKE_CURRENT_SOURCE_DIR}/frei0r/shotcut_listing.sh' '${CMAKE_CURRENT_BINARY_DIR}/shotcut_prefix' '${CMAKE_CURRENT_BINARY_DIR}/frei0r_shotcut_listing'")
      set_tests_properties(frei0r_shotcut_listing PROPERTIES TIMEOUT 120)
    endif()
    find_program(LINTIAN_PROGRAM lintian)
    find_program(CPACK_PROGRAM cpack)
    if(LINTIAN_PROGRAM AND CPACK_PROGRAM)
      add_test(NAME debian_package
               COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/frei0r/package_test.sh ${CMAKE_BINARY_DIR}
                       ${CMAKE_CURRENT_BINARY_DIR}/debian_package)
      set_tests_properties(debian_package PROPERTIES TIMEOUT 300)
    endif()
  else()
    message(STATUS "ffmpeg or melt missing (Debian: ffmpeg, melt): no frei0r end-to-end test")
  endif()
endif()
