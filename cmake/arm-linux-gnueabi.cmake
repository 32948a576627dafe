# Linux on every 32-bit ARM from ARMv6 up (Raspberry Pi 1, Zero and Zero W
# included), cross-built with g++-arm-linux-gnueabi (Debian's armel: ARMv5TE
# code, soft-float calls), run under qemu-user as the Pi 1's ARM1176.
set(PAIRSWAP_TRIPLE arm-linux-gnueabi)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PAIRSWAP_QEMU qemu-arm -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
