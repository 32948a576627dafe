# Read by cpack when it runs, after the build: the .deb depends on the C
# library version the built binary needs.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(STRINGS "${CPACK_PAIRSWAP_GLIBC_FILE}" glibc LIMIT_COUNT 1)
  if(NOT glibc)
    message(FATAL_ERROR "no C library version was read off the binary")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${glibc})")
endif()
