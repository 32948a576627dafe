# What is installed, and the packages made of it: a .deb and a .tar.gz of the
# same files, the same bytes from any clone, folder, umask, time zone or file
# system (packaging/package.cmake makes them); a .zip on Windows; the source
# tarball (target package_source).
include(GNUInstallDirs)
include(cmake/release.cmake)

set(PAIRSWAP_MAINTAINER "pairswap developers <pairswap@example.org>"
  CACHE STRING "Maintainer of the packages, as: Name <address>")
option(PAIRSWAP_PACKAGE_DOCS "Install the manual page compressed, with the copyright file and changelog" OFF)

install(TARGETS pairswap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual as installed: dated with the release, naming the tool and its
# version.
set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/pairswap.1)
file(READ docs/pairswap.1 manual)
# The manual as read from the sources (man -l) shows the same release.
foreach(line ".Dd ${PAIRSWAP_RELEASE_DAY}" ".Os pairswap ${PROJECT_VERSION}")
  string(FIND "${manual}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "docs/pairswap.1 does not say \"${line}\", the release's date and version")
  endif()
endforeach()
string(REGEX REPLACE "(^|\n)\\.Dd [^\n]*" "\\1.Dd ${PAIRSWAP_RELEASE_DAY}" manual "${manual}")
string(REGEX REPLACE "(^|\n)\\.Os[^\n]*" "\\1.Os pairswap ${PROJECT_VERSION}" manual "${manual}")
file(CONFIGURE OUTPUT ${doc}/pairswap.1 CONTENT "${manual}")

if(PAIRSWAP_PACKAGE_DOCS)
  foreach(plain ${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${doc}/pairswap.1)
    get_filename_component(name ${plain} NAME)
    add_custom_command(OUTPUT ${doc}/${name}.gz
      COMMAND sh -c "gzip -9nc '${plain}' > '${doc}/${name}.gz'"
      DEPENDS ${plain} VERBATIM)
    list(APPEND compressed ${doc}/${name}.gz)
  endforeach()
  add_custom_target(pairswap_docs ALL DEPENDS ${compressed})
  install(FILES packaging/debian/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${doc}/pairswap.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${doc}/pairswap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The machine as Debian names it: dpkg's own answer for a native build,
# otherwise the table; a processor missing from it keeps its own name.
set(deb_arch_aarch64 arm64)
set(deb_arch_arm armhf)
set(deb_arch_x86_64 amd64)
set(deb_arch_AMD64 amd64)
set(deb_arch_s390x s390x)
find_program(PAIRSWAP_DPKG dpkg)
mark_as_advanced(PAIRSWAP_DPKG)
if(PAIRSWAP_DPKG AND NOT CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${PAIRSWAP_DPKG} --print-architecture
    OUTPUT_VARIABLE PAIRSWAP_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
elseif(DEFINED deb_arch_${CMAKE_SYSTEM_PROCESSOR})
  set(PAIRSWAP_ARCHITECTURE ${deb_arch_${CMAKE_SYSTEM_PROCESSOR}})
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" PAIRSWAP_ARCHITECTURE)
endif()

set(CPACK_PACKAGE_NAME pairswap)
set(CPACK_PACKAGE_VENDOR "pairswap developers")
set(CPACK_PACKAGE_CONTACT "${PAIRSWAP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME "pairswap-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${PAIRSWAP_ARCHITECTURE}")
set(CPACK_STRIP_FILES ON)

# The sources alone, as a distribution takes them: no build tree, no
# Node.js modules, nothing of git.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "pairswap-${PROJECT_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/" "/node_modules/" "/demo\\\\.bin$")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  # Staged by CPack, packed by our own script with fixed owners, modes, times
  # and order.
  set(CPACK_GENERATOR External)
  set(CPACK_EXTERNAL_ENABLE_STAGING ON)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-project.cmake)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/package.cmake)
  set(CPACK_PAIRSWAP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_PAIRSWAP_VERSION ${PROJECT_VERSION})
  set(CPACK_PAIRSWAP_ARCHITECTURE ${PAIRSWAP_ARCHITECTURE})
  set(CPACK_PAIRSWAP_MAINTAINER "${PAIRSWAP_MAINTAINER}")
  set(CPACK_PAIRSWAP_RELEASE_DATE "${PAIRSWAP_RELEASE_DATE}")
  set(CPACK_PAIRSWAP_DESCRIPTION "${PROJECT_DESCRIPTION}")
  set(CPACK_PAIRSWAP_LONG_DESCRIPTION "Prepares raw byte images for 16-bit devices: exchanges the two bytes of
every 16-bit word, pads the image with 0xFF to exactly 524288 bytes, and
writes it to a second file or safely back over the input.")
  # dpkg-shlibdeps reads the dependencies off the binary where this machine's
  # packages describe its libraries; for another machine's binary, the
  # C library's version is read off its symbols instead.
  if(CMAKE_CROSSCOMPILING OR NOT PAIRSWAP_DPKG)
    set(CPACK_PAIRSWAP_SHLIBDEPS OFF)
  else()
    set(CPACK_PAIRSWAP_SHLIBDEPS ON)
  endif()
  find_program(PAIRSWAP_READELF NAMES ${CMAKE_READELF} readelf)
  set(CPACK_PAIRSWAP_READELF ${PAIRSWAP_READELF})
endif()
include(CPack)
