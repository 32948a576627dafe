# The release, as the changelog names it: the one place where its version
# and date are written. The version must be the project's; the date goes into
# the manual page and, where nothing else sets it, the packages' timestamps.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} first LIMIT_COUNT 1)
if(NOT first MATCHES "^pairswap \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "${changelog} begins with \"${first}\", not with version ${PROJECT_VERSION}")
endif()
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
# " -- Name <address>  Sun, 13 Dec 2026 12:00:00 +0000"
if(NOT trailer MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) [0-9:]+ [-+][0-9]+$")
  message(FATAL_ERROR "${changelog}: no date in \"${trailer}\"")
endif()
set(day ${CMAKE_MATCH_1})
set(month ${CMAKE_MATCH_2})
set(year ${CMAKE_MATCH_3})
string(REGEX REPLACE "^.*  " "" PAIRSWAP_RELEASE_DATE "${trailer}")
set(months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August
  Sep September Oct October Nov November Dec December)
list(FIND months ${month} month)
math(EXPR month "${month} + 1")
list(GET months ${month} month)
math(EXPR day "${day}")  # without a leading zero
set(PAIRSWAP_RELEASE_DAY "${month} ${day}, ${year}")  # as the manual writes it
