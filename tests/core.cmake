# Engine spine and site layouts: filter table and lookup, frame pipeline,
# conversion, generator, layouts and subdivision.
tessarin_test(filter_table_test filter_table_test.cpp)
# Needs a process in which the name maps were never built.
tessarin_test(filter_table_unbuilt_test filter_table_unbuilt_test.cpp)
tessarin_test(conversion_test conversion_test.cpp)
tessarin_test(generator_test generator_test.cpp)
tessarin_test(site_layout_test site_layout_test.cpp)
tessarin_test(pipeline_test pipeline_test.cpp)

# The whole suite, these tests included, runs again under the address,
# undefined-behaviour and float-cast-overflow sanitizers in .ci/checks/40-sanitizers.
