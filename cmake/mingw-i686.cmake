# Cross compiling for 32-bit Windows with Debian's mingw-w64 (posix thread
# model: the default win32 model of this GCC has no std::mutex or std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MESHTOOL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MESHTOOL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MESHTOOL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MESHTOOL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MESHTOOL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic instead of x87: x87 keeps excess precision in registers, so
# a float would not always be rounded to 32 bits where the code stores it, and
# printed values could differ from the native build's.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Static C, C++ and thread runtimes: the executables run without any DLL of
# the toolchain beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest and try_run start target programs through Wine. The wrapper is
# written into the build folder by cmake/MeshtoolWine.cmake; it holds that
# build's own Wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
