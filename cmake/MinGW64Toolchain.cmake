# Cross-builds for Windows x64 with Debian's mingw-w64 (posix threads). The
# runtime (libgcc, libstdc++, winpthreads) is linked in statically, so what
# comes out imports only Windows system DLLs.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW64Toolchain.cmake -DORVO_WINDOWS_DEPS=PREFIX ...
# ORVO_WINDOWS_DEPS is where the static Windows libraries built by
# scripts/build-windows.sh live; libraries are found only there and in the
# toolchain's own folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVO_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVO_MINGW_TRIPLE} ${ORVO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
