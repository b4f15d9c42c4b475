# Cross-builds the 64-bit Windows program on Debian with mingw-w64 (the
# POSIX-threads flavour, whose libstdc++ has std::thread and std::mutex).
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OLNAR_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OLNAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OLNAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OLNAR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OLNAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, the C++ runtime and winpthreads included: the
# programs need only the DLLs every Windows system has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# CTest runs the Windows test programs under Wine, through the script that
# finds Wine and keeps its prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh)
