# Engine spine and site layouts: filter table and lookup, frame pipeline,
# conversion, generator, layouts and subdivision.
tessarin_test(filter_table_test filter_table_test.cpp)
# Needs a process in which the name maps were never built.
tessarin_test(filter_table_unbuilt_test filter_table_unbuilt_test.cpp)
tessarin_test(conversion_test conversion_test.cpp)
tessarin_test(generator_test generator_test.cpp)
tessarin_test(site_layout_test site_layout_test.cpp)
tessarin_test(pipeline_test pipeline_test.cpp)

# The same tests once more against an engine built with the undefined
# behaviour and address sanitizers, so that wrapping key arithmetic, rows
# converted past their end or a stray write in the rebuild fail loudly.
# A build that is sanitized as a whole needs no second copy.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(core_sanitize_flags -fsanitize=undefined,float-cast-overflow,address -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(core_checked_sources)
  foreach(core_lib tessarin_engine tessarin_yc)
    get_target_property(core_lib_sources ${core_lib} SOURCES)
    get_target_property(core_lib_dir ${core_lib} SOURCE_DIR)
    foreach(core_source ${core_lib_sources})
      if(IS_ABSOLUTE ${core_source})
        list(APPEND core_checked_sources ${core_source})
      else()
        list(APPEND core_checked_sources ${core_lib_dir}/${core_source})
      endif()
    endforeach()
  endforeach()
  add_library(tessarin_engine_sanitized STATIC ${core_checked_sources})
  target_include_directories(tessarin_engine_sanitized PUBLIC
    $<TARGET_PROPERTY:tessarin_engine,INCLUDE_DIRECTORIES> $<TARGET_PROPERTY:tessarin_yc,INCLUDE_DIRECTORIES>)
  target_compile_definitions(tessarin_engine_sanitized PRIVATE
    $<TARGET_PROPERTY:tessarin_engine,COMPILE_DEFINITIONS> $<TARGET_PROPERTY:tessarin_yc,COMPILE_DEFINITIONS>)
  target_compile_options(tessarin_engine_sanitized PRIVATE
    $<TARGET_PROPERTY:tessarin_engine,COMPILE_OPTIONS> $<TARGET_PROPERTY:tessarin_yc,COMPILE_OPTIONS>
    PUBLIC ${core_sanitize_flags})
  target_link_options(tessarin_engine_sanitized PUBLIC ${core_sanitize_flags})
  target_link_libraries(tessarin_engine_sanitized PUBLIC tessarin_platform opencv_core opencv_imgproc)

  foreach(core_name filter_table_test conversion_test generator_test site_layout_test pipeline_test)
    add_executable(${core_name}_sanitized ${core_name}.cpp)
    target_link_libraries(${core_name}_sanitized PRIVATE tessarin_engine_sanitized GTest::gtest GTest::gmock GTest::gtest_main)
    # The sanitizers see into the one-pixel-at-a-time conversion only; the
    # exhaustive sweeps through the vector kernels are left to the plain build.
    set(core_test_filter "*")
    if(core_name STREQUAL "conversion_test")
      set(core_test_filter "-*/Bulk:*/EightAtATime")
    endif()
    gtest_discover_tests(${core_name}_sanitized TEST_PREFIX "sanitized." TEST_FILTER "${core_test_filter}" DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endforeach()
endif()
