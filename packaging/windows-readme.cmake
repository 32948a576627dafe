# The Windows downloads' README.txt: docs/windows-readme.txt with the
# version and the zip's name filled in, its list of files kept in columns.
# Included by dist.cmake; run alone, it writes one (LF line ends), as the
# documents' test checks it:
#
#   cmake -DTEMPLATE=docs/windows-readme.txt -DVERSION= -DZIP= -DOUT= -P windows-readme.cmake

# TEXT with VERSION and ZIP (the zip's name, without .zip) in place of the
# placeholders. The page's name grows or shrinks with the version: the
# spaces after it are made so many that its description starts where the
# placeholder's did, in the column of the others.
function(pairswap_windows_readme out_var text version zip)
  string(REGEX MATCH "\n  pairswap-VERSION\\.html +" entry "${text}")
  if(NOT entry)
    message(FATAL_ERROR "docs/windows-readme.txt lists no pairswap-VERSION.html among its files")
  endif()
  string(LENGTH "${entry}" column)
  set(filled "\n  pairswap-${version}.html ")
  string(LENGTH "${filled}" length)
  while(length LESS column)
    string(APPEND filled " ")
    math(EXPR length "${length} + 1")
  endwhile()
  string(REPLACE "${entry}" "${filled}" text "${text}")
  string(REPLACE "pairswap-VERSION-windows-x86_64.zip" "${zip}.zip" text "${text}")
  string(REPLACE "pairswap-VERSION" "pairswap-${version}" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(READ "${TEMPLATE}" template)
  pairswap_windows_readme(readme "${template}" "${VERSION}" "${ZIP}")
  file(WRITE "${OUT}" "${readme}")
endif()
