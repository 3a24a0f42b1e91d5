# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (the -posix
# thread model, which the C++ standard library's threads need). The program
# and the tests are linked statically against libgcc and libstdc++, so the
# .exe files run on a bare Windows or under Wine without any MinGW DLL.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The tests run through Wine (CMAKE_CROSSCOMPILING_EMULATOR); GoogleTest is
# built from Debian's source package (googletest, /usr/src/googletest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KEVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEVO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

find_program(KEVO_WINE NAMES wine wine64)
if(KEVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEVO_WINE})
endif()

# GoogleTest for the target, built from source with the tests.
set(KEVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the cross build")

# The indexer, the benchmarks and the fuzz targets are tools of the build
# machine; the cross build makes the program and its tests only.
foreach(kevo_host_only IN ITEMS KEVO_BUILD_ZUL KEVO_BUILD_BENCH KEVO_BUILD_FUZZ)
  set(${kevo_host_only} OFF CACHE BOOL "Off in the Windows cross build")
endforeach()
