# module_timing: the loaded module's time per frame, built from one source
# for Linux and for Windows (bench/windows-ratio compares the two).
add_executable(module_timing ${CMAKE_CURRENT_LIST_DIR}/module_timing.cpp)
target_include_directories(module_timing PRIVATE ${PROJECT_SOURCE_DIR}/include/aviutl ${PROJECT_SOURCE_DIR}/tests)
if(NOT WIN32)
  target_link_libraries(module_timing PRIVATE ${CMAKE_DL_LIBS})
endif()
set_target_properties(module_timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(module_timing pallisk)

# phase_timing: the frame's phases inside the engine, from one source for
# Linux and for Windows, for the painting's own ratio in bench/windows-ratio.
add_executable(phase_timing ${CMAKE_CURRENT_LIST_DIR}/phase_timing.cpp)
target_include_directories(phase_timing PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(phase_timing PRIVATE tessarin_engine_internals)
set_target_properties(phase_timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
