# What is installed, and the .deb and .tar.gz made of it. The Debian package
# carries what Debian's tools expect of a native package: a machine-readable
# copyright file, a compressed changelog and a compressed manual page.
include(GNUInstallDirs)

set(PAIRSWAP_MAINTAINER "pairswap developers <pairswap@example.org>"
  CACHE STRING "Maintainer of the packages, as: Name <address>")
set(PAIRSWAP_RELEASE_DATE "Sun, 13 Dec 2026 12:00:00 +0000")
option(PAIRSWAP_PACKAGE_DOCS "Install the manual page compressed, with the copyright file and changelog" OFF)

install(TARGETS pairswap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(PAIRSWAP_PACKAGE_DOCS)
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
  # The licence in the copyright file's form: indented, blank lines as " .".
  file(READ LICENSE license)
  string(STRIP "${license}" license)
  string(REPLACE "\n\n" "\n.\n" license "${license}")
  string(REPLACE "\n" "\n " PAIRSWAP_LICENSE_TEXT " ${license}")
  configure_file(packaging/copyright.in ${doc}/copyright @ONLY)
  configure_file(packaging/changelog.in ${doc}/changelog @ONLY)
  foreach(plain ${doc}/changelog ${CMAKE_CURRENT_SOURCE_DIR}/docs/pairswap.1)
    get_filename_component(name ${plain} NAME)
    add_custom_command(OUTPUT ${doc}/${name}.gz
      COMMAND sh -c "gzip -9nc '${plain}' > '${doc}/${name}.gz'"
      DEPENDS ${plain} VERBATIM)
    list(APPEND compressed ${doc}/${name}.gz)
  endforeach()
  add_custom_target(pairswap_docs ALL DEPENDS ${compressed})
  install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${doc}/pairswap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES docs/pairswap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_PACKAGE_NAME pairswap)
set(CPACK_PACKAGE_VENDOR "pairswap developers")
set(CPACK_PACKAGE_CONTACT "${PAIRSWAP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Prepares raw byte images for 16-bit devices: exchanges the two bytes of\n\
every 16-bit word, pads the image with 0xFF to exactly 524288 bytes, and\n\
writes it to a second file or safely back over the input.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAIRSWAP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

# Debian's name for the machine, also when cross-building.
set(deb_arch_aarch64 arm64)
set(deb_arch_arm armhf)
set(deb_arch_x86_64 amd64)
set(deb_arch_s390x s390x)
if(DEFINED deb_arch_${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
endif()
set(CPACK_PACKAGE_FILE_NAME
  "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")

# The C library is the binary's one dependency (the C++ runtime is linked
# in): its version is the newest symbol version the binary asks for, read off
# the built binary with readelf, which reads any machine's ELF files.
if(NOT WIN32)
  set(CPACK_PAIRSWAP_GLIBC_FILE ${CMAKE_CURRENT_BINARY_DIR}/glibc-version)
  add_custom_command(TARGET pairswap POST_BUILD
    COMMAND sh -c "readelf --dyn-syms -W '$<TARGET_FILE:pairswap>' | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1 > '${CPACK_PAIRSWAP_GLIBC_FILE}'"
    VERBATIM)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/cpack-config.cmake)
endif()
include(CPack)
