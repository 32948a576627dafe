# Run by cpack once CPack has staged the install under /usr: packs the .deb
# and the .tar.gz so that the same sources give the same bytes whoever builds
# them, wherever, with whatever umask, time zone or file system. Owners are
# root, modes are set here, every time is SOURCE_DATE_EPOCH, entries are in
# name order, and sizes are counted from the files, not from the disk.
#
# SOURCE_DATE_EPOCH: the environment's; else the last commit's time when the
# sources are a git checkout of their own; else the release date in the
# changelog (packaging/epoch.cmake).
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(version "${CPACK_PAIRSWAP_VERSION}")
set(arch "${CPACK_PAIRSWAP_ARCHITECTURE}")
set(work "${stage}/../pairswap-packing")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/epoch.cmake")
pairswap_source_date_epoch(epoch "${CPACK_PAIRSWAP_SOURCE_DIR}" "${CPACK_PAIRSWAP_RELEASE_DATE}")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# Modes as a package has them, whatever the umask made of them: folders and
# programs rwxr-xr-x, everything else rw-r--r--.
file(CHMOD_RECURSE "${stage}/usr"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${stage}/usr/bin/pairswap"
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${stage}" ${stage}/usr
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
run(find "${stage}" -exec touch --no-dereference --date=@${epoch} {} +)

# The .tar.gz: the tree under /usr, in a folder named after the package.
set(tarball "${work}/${CPACK_PACKAGE_FILE_NAME}.tar.gz")
# Packed, then compressed: no pipe, so a failing tar fails the build.
string(REGEX REPLACE "\\.gz$" "" tar_file "${tarball}")
run(tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@${epoch}
  --directory=${stage} --transform=s,^usr,${CPACK_PACKAGE_FILE_NAME}, --file=${tar_file} usr)
run(gzip -9nf ${tar_file})

# Dependencies, from the binary.
set(binary "${stage}/usr/bin/pairswap")
if(CPACK_PAIRSWAP_SHLIBDEPS)
  # dpkg-shlibdeps wants a debian/control, and the binary in a package tree
  # (one with a DEBIAN folder) under debian/.
  file(WRITE "${work}/shlibdeps/debian/control" "Source: pairswap\n\nPackage: pairswap\nArchitecture: any\n")
  file(MAKE_DIRECTORY "${work}/shlibdeps/debian/pairswap/DEBIAN")
  file(COPY "${binary}" DESTINATION "${work}/shlibdeps/debian/pairswap/usr/bin")
  execute_process(COMMAND dpkg-shlibdeps -O -edebian/pairswap/usr/bin/pairswap WORKING_DIRECTORY "${work}/shlibdeps"
    OUTPUT_VARIABLE shlibs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "^shlibs:Depends=" "" depends "${shlibs}")
else()
  # Another machine's binary: its libraries must be the C library's alone
  # (the C++ runtime linked in), at the newest symbol version it asks for.
  execute_process(COMMAND "${CPACK_PAIRSWAP_READELF}" --dynamic --dyn-syms -W "${binary}"
    OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${elf}")
  list(FILTER needed EXCLUDE REGEX "\\[(libc\\.so\\.6|ld-linux[^]]*)\\]")
  if(needed)
    message(FATAL_ERROR "${binary} needs ${needed}: a cross-built package needs the C++ runtime linked in "
      "(-DPAIRSWAP_STATIC_RUNTIME=ON), since this machine cannot tell which packages hold another machine's libraries")
  endif()
  string(REGEX MATCHALL "GLIBC_[0-9.]+" versions "${elf}")
  list(TRANSFORM versions REPLACE "GLIBC_" "")
  list(REMOVE_DUPLICATES versions)
  list(SORT versions COMPARE NATURAL ORDER DESCENDING)
  list(GET versions 0 glibc)
  set(depends "libc6 (>= ${glibc})")
endif()

# Installed-Size as dpkg-gencontrol counts it: each file's size in KiB,
# rounded up, and 1 for everything else; never the disk's block counts.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}/usr/*")
set(kib 0)
foreach(entry IN LISTS entries)
  if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
    math(EXPR kib "${kib} + 1")
  else()
    file(SIZE "${entry}" size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
  endif()
endforeach()

# The control file and the checksums, then the .deb.
file(MAKE_DIRECTORY "${stage}/DEBIAN")
string(REPLACE "\n" "\n " long "${CPACK_PAIRSWAP_LONG_DESCRIPTION}")
file(WRITE "${stage}/DEBIAN/control" "Package: pairswap
Version: ${version}
Architecture: ${arch}
Maintainer: ${CPACK_PAIRSWAP_MAINTAINER}
Installed-Size: ${kib}
Depends: ${depends}
Section: utils
Priority: optional
Description: ${CPACK_PAIRSWAP_DESCRIPTION}
 ${long}
")
file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/usr/*")
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
  file(MD5 "${stage}/${name}" md5)
  string(APPEND sums "${md5}  ${name}\n")
endforeach()
file(WRITE "${stage}/DEBIAN/md5sums" "${sums}")
file(CHMOD "${stage}/DEBIAN" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${stage}/DEBIAN/control" "${stage}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
run(find "${stage}/DEBIAN" -exec touch --no-dereference --date=@${epoch} {} +)
set(deb "${work}/pairswap_${version}_${arch}.deb")
run(dpkg-deb --root-owner-group -Zxz --build "${stage}" "${deb}")
file(REMOVE_RECURSE "${stage}/DEBIAN")

set(CPACK_EXTERNAL_BUILT_PACKAGES "${deb}" "${tarball}")
