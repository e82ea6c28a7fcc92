# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64),
# the Windows programs of the build run under Wine (Debian's wine64).
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTOV_MINGW_TRIPLET x86_64-w64-mingw32)

# The posix thread model: GCC 12's libstdc++ has std::thread only there, and
# the tests use it. The library itself uses Windows threads and std::atomic
# only; the winpthread that the runtime still pulls in is linked statically
# (platform/CMakeLists.txt), so kestov.dll needs no MinGW DLL beside it.
find_program(CMAKE_C_COMPILER NAMES ${KESTOV_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KESTOV_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KESTOV_MINGW_TRIPLET}-windres)

# The compile commands, for the test that compiles the sources as MSVC would
# take them (tests/windows/msvc_compatibility.sh).
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTOV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix of the build's own so that no
# user's prefix is touched; no display is needed.
find_program(KESTOV_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(KESTOV_WINE)
  set(KESTOV_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix of this build")
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${KESTOV_WINE_PREFIX} WINEDEBUG=-all ${KESTOV_WINE})
endif()
