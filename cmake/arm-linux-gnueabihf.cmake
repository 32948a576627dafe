# Linux on armhf, cross-built with g++-arm-linux-gnueabihf, run under qemu-user.
set(PAIRSWAP_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(PAIRSWAP_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
