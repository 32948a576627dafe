# Cross-builds the Windows binary with Debian's MinGW-w64 (posix threads) and
# runs what it builds (tests, test discovery) under Wine: x86-64 and Wine's
# 64-bit side unless a toolchain that includes this one chose another
# processor, compiler prefix and Wine loader first.
if(NOT PAIRSWAP_MINGW_TRIPLET)
  set(PAIRSWAP_MINGW_PROCESSOR x86_64)
  set(PAIRSWAP_MINGW_TRIPLET x86_64-w64-mingw32)
  set(PAIRSWAP_MINGW_WINE /usr/lib/wine/wine64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PAIRSWAP_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${PAIRSWAP_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PAIRSWAP_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PAIRSWAP_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PAIRSWAP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PAIRSWAP_MINGW_WINE})
