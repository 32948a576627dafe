# SOURCE_DATE_EPOCH for the packages and the downloads, in ${out_var}: the
# environment's; else the last commit's time when the source folder is itself
# the top of a git work tree; else the release date in the changelog. A
# source tarball unpacked inside some other git work tree takes the release
# date, not that other tree's last commit.
function(pairswap_source_date_epoch out_var source_dir release_date)
  set(epoch "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    execute_process(COMMAND git -C "${source_dir}" rev-parse --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE no_git ERROR_QUIET)
    if(NOT no_git AND top)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" source_dir)
    endif()
    if(NOT no_git AND top STREQUAL source_dir)
      execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    else()
      execute_process(COMMAND date -d "${release_date}" +%s
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
  endif()
  set(${out_var} "${epoch}" PARENT_SCOPE)
endfunction()
