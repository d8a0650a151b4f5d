# The 64-bit editor's side: the picture pipeline against the golden frames
# and the library's four-channel drawing, and the binding's own logic (its
# table, settings, pattern cache, threads and failures) with a host of the
# test's own. tessarin.auf2 itself is tested under Wine (tests/windows.cmake).
tessarin_test(picture_mosaic_test picture_mosaic_test.cpp)
if(TARGET tessarin_aviutl2)
  tessarin_test(aviutl2_binding_test aviutl2_binding_test.cpp)
  target_link_libraries(aviutl2_binding_test PRIVATE tessarin_aviutl2)
endif()
