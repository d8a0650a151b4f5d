# 32-bit Windows with Debian's MinGW-w64 (posix threads, for std::mutex in the
# image library). Used for the module, its Windows test host and the image
# library's cross build alike, so all three share one set of flags.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TESSARIN_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${TESSARIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic, never x87: x87's wider intermediates would round sites and
# colours differently from the 64-bit build. The host calls us with a stack
# aligned to 4 bytes only, so every function that keeps vectors on the stack
# realigns it.
set(tessarin_mingw_flags "-msse2 -mfpmath=sse -ffp-contract=off -mstackrealign")
set(CMAKE_C_FLAGS_INIT "${tessarin_mingw_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tessarin_mingw_flags}")

# The DLL and the test programs need only Windows' own DLLs: the compiler's
# runtime, the C++ library and winpthread go in statically.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
