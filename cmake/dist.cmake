# The downloads (cmake --workflow --preset dist): for each machine the tool
# is built in a build of its own under this build tree (Linux fully static,
# Windows static), installed stripped into stage/MACHINE; the page is built
# once with emscripten. packaging/dist.cmake then packs them, with the
# notices of what is linked in and the source tarball, into build/dist with
# a SHA256SUMS, the same bytes from any clone, folder, umask, time zone or
# file system.
include(ExternalProject)
include(cmake/release.cmake)

set(PAIRSWAP_DIST_DIR "${PROJECT_SOURCE_DIR}/build/dist" CACHE PATH "Where the downloads go")
# The x86-64 program needs no tests of its own build: the release build's
# tests run against it (PAIRSWAP_TOOL names the program they start).
option(PAIRSWAP_DIST_TESTS "Build the tests of the other machines' Linux programs too, to run them under qemu-user" OFF)
if(NOT CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64" OR NOT CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "The downloads are built on x86-64 Linux (Debian 12), not ${CMAKE_HOST_SYSTEM_NAME} ${CMAKE_HOST_SYSTEM_PROCESSOR}")
endif()

# machine name, toolchain file in cmake/ ("-": this machine's compiler)
set(machines
  linux-x86_64 -
  linux-arm64 aarch64-linux-gnu.cmake
  linux-armv6 arm-linux-gnueabi.cmake
  windows-x86_64 mingw-w64.cmake
  windows-x86 mingw-w64-i686.cmake)

set(stage ${PROJECT_BINARY_DIR}/stage)
set(built "")
set(names "")
while(machines)
  list(POP_FRONT machines name toolchain)
  set(args -DCMAKE_BUILD_TYPE=Release -DPAIRSWAP_WEB=OFF -DCMAKE_INSTALL_PREFIX=${stage}/${name})
  if(NOT toolchain STREQUAL "-")
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain})
  endif()
  if(name MATCHES "^linux-")
    if(PAIRSWAP_DIST_TESTS AND NOT toolchain STREQUAL "-")
      # No GoogleTest library is installed for another machine: built from Debian's sources.
      list(APPEND args -DPAIRSWAP_FULLY_STATIC=ON -DBUILD_TESTING=ON -DPAIRSWAP_GTEST_SOURCE_DIR=/usr/src/googletest)
    else()
      list(APPEND args -DPAIRSWAP_FULLY_STATIC=ON -DBUILD_TESTING=OFF)
    endif()
    set(strip --strip)
  else()
    # No time in the PE header: stripped by the linker, since strip would
    # write the time it ran there.
    list(APPEND args -DBUILD_TESTING=OFF "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -s")
    set(strip "")
  endif()
  ExternalProject_Add(dist_${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${name}
    CMAKE_ARGS ${args}
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> ${strip}
    BUILD_ALWAYS TRUE)
  list(APPEND built dist_${name})
  list(APPEND names ${name})
endwhile()

include(cmake/web.cmake)
if(NOT PAIRSWAP_WEB)
  message(FATAL_ERROR "The downloads include the page: install emscripten")
endif()

list(JOIN names "," names)
add_custom_target(dist ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAGE=${stage} -DWORK=${PROJECT_BINARY_DIR}/pack
    -DPAGE=${PAIRSWAP_PAGE} -DOUT=${PAIRSWAP_DIST_DIR} -DVERSION=${PROJECT_VERSION}
    "-DRELEASE_DATE=${PAIRSWAP_RELEASE_DATE}" -DMACHINES=${names}
    -P ${PROJECT_SOURCE_DIR}/packaging/dist.cmake
  DEPENDS ${built} pairswap_page
  COMMENT "Packing the downloads into ${PAIRSWAP_DIST_DIR}"
  VERBATIM)
