# Cross-builds the 32-bit Windows binary with Debian's MinGW-w64 (posix
# threads) and runs what it builds under Wine's 32-bit side (wine32).
set(PAIRSWAP_MINGW_PROCESSOR x86)
set(PAIRSWAP_MINGW_TRIPLET i686-w64-mingw32)
set(PAIRSWAP_MINGW_WINE /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
