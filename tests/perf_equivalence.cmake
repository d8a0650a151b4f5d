# The vectorised YC and BGR row conversions, exhaustively against a scalar evaluation.
tessarin_test(perf_equivalence_test ${CMAKE_CURRENT_LIST_DIR}/perf_equivalence_test.cpp)
