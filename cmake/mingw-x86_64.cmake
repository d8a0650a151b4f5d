# 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::mutex in
# the image library and the binding): tessarin.auf2, its Windows test host and
# the image library's cross build share these flags.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TESSARIN_MINGW_TRIPLE x86_64-w64-mingw32)

# x86-64 arithmetic is SSE2 already; the editor needs a processor with AVX2,
# so the compiler may use it. No FMA (-mfma, or a -march that implies it):
# a fused multiply-add rounds once where the other builds round twice.
set(tessarin_mingw_flags "-mavx2 -ffp-contract=off")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
