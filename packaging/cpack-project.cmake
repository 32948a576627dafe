# Read by cpack for each generator: the binary packages install under /usr;
# the source tarball holds the source tree as it is, under no prefix.
if(CPACK_GENERATOR STREQUAL "External")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
