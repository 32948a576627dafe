# The hardening that Debian's dpkg-buildflags gives with hardening=+all, for
# the optimised builds of our own targets: stack protector and stack clash
# protection, fortified libc calls, control-flow protection where the target
# has it, format checks, a position-independent executable, and relocations
# made read-only with every symbol bound at start.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

add_library(pairswap_hardening INTERFACE)
if(NOT WIN32 AND NOT EMSCRIPTEN)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  check_pie_supported(LANGUAGES CXX)
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  target_compile_options(pairswap_hardening INTERFACE -Wformat -Werror=format-security
    "$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "PAIRSWAP_HAS${flag}" known)
    check_cxx_compiler_flag("${flag} -Werror" ${known})
    if(${known})
      target_compile_options(pairswap_hardening INTERFACE "$<${optimised}:${flag}>")
    endif()
  endforeach()
  target_link_options(pairswap_hardening INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
