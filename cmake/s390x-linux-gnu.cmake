# Linux on s390x, cross-built with g++-s390x-linux-gnu, run under qemu-user.
set(PAIRSWAP_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PAIRSWAP_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
