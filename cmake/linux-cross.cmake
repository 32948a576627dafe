# What the Linux cross builds share. A toolchain file sets PAIRSWAP_TRIPLE
# (Debian's cross compiler prefix, g++-TRIPLE), CMAKE_SYSTEM_PROCESSOR and
# PAIRSWAP_QEMU, then includes this: what it builds (tests, test discovery)
# runs under qemu-user with the cross C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${PAIRSWAP_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PAIRSWAP_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PAIRSWAP_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PAIRSWAP_QEMU} -L /usr/${PAIRSWAP_TRIPLE})
