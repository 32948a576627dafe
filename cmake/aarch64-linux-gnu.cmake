# Linux on arm64, cross-built with g++-aarch64-linux-gnu, run under qemu-user.
set(PAIRSWAP_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PAIRSWAP_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
