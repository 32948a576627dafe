# The page, built beside the tool: the image core compiled with emscripten's
# own toolchain in a build of its own (build/<preset>/web), installed with the
# tool for anyone to open from disk.
include(GNUInstallDirs)

set(PAIRSWAP_EMSCRIPTEN_TOOLCHAIN "/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake"
  CACHE FILEPATH "emscripten's CMake toolchain file (Debian's emscripten package puts it here)")
# Debian's emscripten finds its JavaScript tools among Debian's Node.js
# modules; a Node.js from elsewhere does not look there by itself.
set(PAIRSWAP_NODE_PATH "/usr/share/nodejs" CACHE PATH "Where emscripten's JavaScript tools find their modules")

set(web_default OFF)
if(EXISTS "${PAIRSWAP_EMSCRIPTEN_TOOLCHAIN}" AND NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  set(web_default ON)
endif()
option(PAIRSWAP_WEB "Build the page, pairswap.html (needs emscripten)" ${web_default})

set(PAIRSWAP_PAGE "${PROJECT_BINARY_DIR}/web/pairswap.html")
if(PAIRSWAP_WEB)
  include(ExternalProject)
  set(with_node_path ${CMAKE_COMMAND} -E env NODE_PATH=${PAIRSWAP_NODE_PATH})
  ExternalProject_Add(pairswap_page
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/web
    CONFIGURE_COMMAND ${with_node_path} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> -G ${CMAKE_GENERATOR}
      -DCMAKE_TOOLCHAIN_FILE=${PAIRSWAP_EMSCRIPTEN_TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
    # Its own make, not a part of ours: two sources need no share of the jobs.
    BUILD_COMMAND ${with_node_path} --unset=MAKEFLAGS ${CMAKE_COMMAND} --build <BINARY_DIR>
    INSTALL_COMMAND ""
    BUILD_ALWAYS TRUE
    BUILD_BYPRODUCTS ${PAIRSWAP_PAGE})
  install(FILES ${PAIRSWAP_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/pairswap)
endif()
