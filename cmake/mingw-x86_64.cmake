# 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::mutex in
# the image library and the binding): tessarin.auf2, its Windows test host and
# the image library's cross build share these flags.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TESSARIN_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TESSARIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# x86-64 arithmetic is SSE2 already; the editor needs a processor with AVX2,
# so the compiler may use it. No FMA (-mfma, or a -march that implies it):
# a fused multiply-add rounds once where the other builds round twice.
set(tessarin_mingw_flags "-mavx2 -ffp-contract=off")
set(CMAKE_C_FLAGS_INIT "${tessarin_mingw_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tessarin_mingw_flags}")

# The DLL and the test programs need only Windows' own DLLs: the compiler's
# runtime, the C++ library and winpthread go in statically.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
