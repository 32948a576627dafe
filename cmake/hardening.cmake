# The hardening that Debian's dpkg-buildflags gives with hardening=+all, for
# optimised builds: stack protector and stack clash protection, fortified libc
# calls, control-flow protection where the target has it, format checks, a
# position-independent executable, and relocations made read-only with every
# symbol bound at start.
#
# It goes before the flags of the user and the distribution (CXXFLAGS,
# LDFLAGS, -DCMAKE_CXX_FLAGS=...), never after, so that where both say
# something theirs wins; a _FORTIFY_SOURCE level of theirs is left alone.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

if(NOT WIN32 AND NOT EMSCRIPTEN)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(LANGUAGES CXX)
  set(hardening -Wformat -Werror=format-security)
  # Fortified calls need the optimiser; a debug build goes without them all.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
      list(APPEND hardening -D_FORTIFY_SOURCE=2)
    endif()
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
      string(MAKE_C_IDENTIFIER "PAIRSWAP_HAS${flag}" known)
      check_cxx_compiler_flag("${flag} -Werror" ${known})
      if(${known})
        list(APPEND hardening ${flag})
      endif()
    endforeach()
  endif()
  list(JOIN hardening " " hardening)
  string(STRIP "${hardening} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
  string(STRIP "-Wl,-z,relro -Wl,-z,now ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
endif()
