# 32-bit Windows with Debian's MinGW-w64 (posix threads, for std::mutex in the
# image library). Used for the module, its Windows test host and the image
# library's cross build alike, so all three share one set of flags.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TESSARIN_MINGW_TRIPLE i686-w64-mingw32)

# SSE2 arithmetic, never x87: x87's wider intermediates would round sites and
# colours differently from the 64-bit build. The host calls us with a stack
# aligned to 4 bytes only, so every function that keeps vectors on the stack
# realigns it.
set(tessarin_mingw_flags "-msse2 -mfpmath=sse -ffp-contract=off -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
