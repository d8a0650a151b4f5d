# plugin_timing: tessarin.auf2's time per frame, for the 64-bit Windows tree
# (bench/windows-ratio sets it beside the Linux module and pallisk.auf).
add_executable(plugin_timing ${CMAKE_CURRENT_LIST_DIR}/plugin_timing.cpp)
target_include_directories(plugin_timing PRIVATE ${PROJECT_SOURCE_DIR}/include/aviutl2 ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(plugin_timing PRIVATE tessarin_yc)
set_target_properties(plugin_timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(plugin_timing tessarin_auf2)
