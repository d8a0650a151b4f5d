# Cell painting: the painting's own cases, and whole-frame golden hashes that
# pin the output of the engine bit for bit.
tessarin_test(painting_test ${CMAKE_CURRENT_LIST_DIR}/painting_test.cpp)
tessarin_test(golden_frames_test ${CMAKE_CURRENT_LIST_DIR}/golden_frames_test.cpp)
