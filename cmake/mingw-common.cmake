# What both MinGW-w64 toolchain files share (posix threads, for std::mutex):
# the compilers for TESSARIN_MINGW_TRIPLE, a search confined to its root, the
# target's tessarin_mingw_flags for C and C++, and a static runtime, so that
# the DLLs and the test programs need only Windows' own DLLs (the compiler's
# runtime, the C++ library and winpthread go in statically).
set(CMAKE_C_COMPILER ${TESSARIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSARIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "${tessarin_mingw_flags}")
set(CMAKE_CXX_FLAGS_INIT "${tessarin_mingw_flags}")

set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
