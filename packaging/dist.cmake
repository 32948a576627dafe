# Run by the dist target (cmake/dist.cmake): packs each machine's staged
# install into its download, with the manual and a README.md written for
# Linux users (docs/linux-readme.md), or a CRLF README.txt written for
# Windows users (docs/windows-readme.txt) and
# the manual rendered as HTML with its WINDOWS section first (MANUAL.html), the licence and the notices of
# what is linked in, and the page as pairswap-VERSION.html; then the page
# alone, the source tarball and SHA256SUMS. Owners are root, modes are set
# here, every time is SOURCE_DATE_EPOCH (packaging/epoch.cmake), entries are
# in name order: the same sources give the same bytes wherever they are
# built.
#
#   cmake -DSOURCE_DIR= -DSTAGE= -DWORK= -DPAGE= -DOUT= -DVERSION= -DRELEASE_DATE=
#         -DMACHINES=linux-x86_64,windows-x86_64,... -P dist.cmake
include("${CMAKE_CURRENT_LIST_DIR}/epoch.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/windows-readme.cmake")
pairswap_source_date_epoch(epoch "${SOURCE_DIR}" "${RELEASE_DATE}")
string(REPLACE "," ";" machines "${MACHINES}")

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(REMOVE_RECURSE "${WORK}" "${OUT}")
file(MAKE_DIRECTORY "${WORK}" "${OUT}")

# A text as read from a file, failing where it is missing.
function(read_text out_var path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: it is shipped in the downloads' notices")
  endif()
  file(READ "${path}" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The GCC Runtime Library Exception, as Debian's copyright file of a GCC
# build quotes it.
function(runtime_exception out_var copyright)
  read_text(text "${copyright}")
  string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION.*requirements of the license of GCC\\." text "${text}")
  if(NOT text)
    message(FATAL_ERROR "${copyright} does not quote the GCC Runtime Library Exception")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The Debian source package that an installed package was built from, as
# SOURCE/VERSION, the way sources.debian.org names it.
function(package_source out_var package)
  execute_process(COMMAND dpkg-query -W -f=\${source:Package}/\${source:Version} ${package}
    OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} "${source}" PARENT_SCOPE)
endfunction()

set(rule "\n\n================================================================================\n")
set(source_tarball "pairswap-${VERSION}.tar.gz")

# What the static Linux binaries carry: glibc (LGPL 2.1 or later: its
# notice, the licence, where its source and this project's source are, so
# the binary can be linked again with another glibc) and GCC's runtime.
set(glibc_package_linux-x86_64 libc6-dev:amd64)
set(glibc_package_linux-arm64 libc6-dev-arm64-cross)
set(glibc_package_linux-armv6 libc6-dev-armel-cross)
read_text(libc_copyright /usr/share/doc/libc6/copyright)
read_text(lgpl /usr/share/common-licenses/LGPL-2.1)
runtime_exception(linux_exception /usr/share/doc/gcc-12-base/copyright)
function(linux_notices out_var machine)
  set(package ${glibc_package_${machine}})
  package_source(glibc ${package})
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
    OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-.*" "" upstream "${version}")
  set(${out_var} "pairswap ${VERSION} for Linux (${machine}): what the program is made of

pairswap itself is under the MIT licence (LICENSE). The program is linked
statically, and so also holds:

- The GNU C Library (glibc) ${upstream}, from Debian 12's package
  ${package} ${version}, under the GNU Lesser General Public License
  2.1 or later. Its notices and the licence follow. Its source:
    https://sources.debian.org/src/${glibc}/
    https://ftp.gnu.org/gnu/glibc/glibc-${upstream}.tar.xz
  The LGPL lets you link pairswap again with a changed glibc: pairswap's
  complete source, with the command that builds this program
  (cmake --workflow --preset dist), is ${source_tarball},
  published beside this archive.

- GCC's C++ runtime (libstdc++) and support library (libgcc), GCC 12, under
  the GNU General Public License 3 with the GCC Runtime Library Exception
  3.1, which allows combining them with pairswap under pairswap's own
  licence. The exception follows.
${rule}The GNU C Library: Debian's copyright file${rule}${libc_copyright}${rule}GNU Lesser General Public License 2.1${rule}${lgpl}${rule}GCC's runtime: the GCC Runtime Library Exception${rule}${linux_exception}
" PARENT_SCOPE)
endfunction()

# What the static Windows binaries carry: the MinGW-w64 runtime and
# winpthreads, and GCC's runtime.
package_source(mingw mingw-w64-common)
read_text(mingw_copyright /usr/share/doc/mingw-w64-common/copyright)
runtime_exception(windows_exception /usr/share/doc/gcc-mingw-w64-base/copyright)
set(windows_notices "pairswap ${VERSION} for Windows: what the program is made of

pairswap itself is under the MIT licence (LICENSE.txt). The program is linked
statically, and so also holds:

- The MinGW-w64 runtime (the start-up code and C runtime parts) and its
  POSIX threads library, winpthreads, under the licences in Debian's
  copyright file for MinGW-w64, which follows (the runtime under the Zope
  Public License 2.1 and others; winpthreads under the MIT licence and
  others). Source: https://sources.debian.org/src/${mingw}/

- GCC's C++ runtime (libstdc++) and support library (libgcc), GCC 12, under
  the GNU General Public License 3 with the GCC Runtime Library Exception 3.1,
  which allows combining them with pairswap under pairswap's own licence.
  The exception follows.

pairswap's own source is ${source_tarball}, published beside this archive.
${rule}MinGW-w64 and winpthreads: Debian's copyright file${rule}${mingw_copyright}${rule}GCC's runtime: the GCC Runtime Library Exception${rule}${windows_exception}
")

# Each download's users get a README of their own, naming their download.
read_text(windows_readme "${SOURCE_DIR}/docs/windows-readme.txt")
read_text(linux_readme "${SOURCE_DIR}/docs/linux-readme.md")
read_text(licence "${SOURCE_DIR}/LICENSE")

# The manual as Windows users get it: it opens with what they get, its
# WINDOWS section moved ahead of DESCRIPTION, after NAME and SYNOPSIS.
function(pairswap_windows_manual out_var man)
  string(FIND "${man}" "\n.Sh DESCRIPTION\n" description)
  string(FIND "${man}" "\n.Sh WINDOWS\n" windows)
  if(description LESS 0 OR windows LESS description)
    message(FATAL_ERROR "the manual has no WINDOWS section after its DESCRIPTION")
  endif()
  math(EXPR after_heading "${windows} + 1")
  string(SUBSTRING "${man}" ${after_heading} -1 from_windows)
  string(FIND "${from_windows}" "\n.Sh " next)
  if(next LESS 0)
    message(FATAL_ERROR "the manual's WINDOWS section is its last")
  endif()
  string(SUBSTRING "${from_windows}" 0 ${next} section)
  math(EXPR section_end "${after_heading} + ${next}")
  math(EXPR middle_length "${windows} - ${description}")
  string(SUBSTRING "${man}" 0 ${description} head)
  string(SUBSTRING "${man}" ${description} ${middle_length} middle)
  string(SUBSTRING "${man}" ${section_end} -1 tail)
  set(${out_var} "${head}\n${section}${middle}${tail}" PARENT_SCOPE)
endfunction()

# A text file for Windows: CRLF line ends.
function(write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

# Folders and programs rwxr-xr-x, everything else rw-r--r--, every time
# SOURCE_DATE_EPOCH, whatever the umask and the clock made of them.
function(settle folder)
  file(GLOB_RECURSE everything LIST_DIRECTORIES true "${folder}/*")
  foreach(entry IN LISTS everything)
    if(IS_DIRECTORY "${entry}" OR entry MATCHES "/pairswap(\\.exe)?$")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  run(find "${folder}" -exec touch --no-dereference --date=@${epoch} {} +)
endfunction()

# tar, then gzip: no pipe, so a failing tar fails the build.
set(tar_options --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
  --hard-dereference --mtime=@${epoch})
function(pack_tar_gz archive)
  string(REGEX REPLACE "\\.gz$" "" tar_file "${archive}")
  run(tar ${tar_options} --file=${tar_file} ${ARGN})
  run(gzip -9nf ${tar_file})
endfunction()

set(downloads "")
foreach(machine IN LISTS machines)
  set(name "pairswap-${VERSION}-${machine}")
  set(folder "${WORK}/${name}")
  set(from "${STAGE}/${machine}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${PAGE}" "${folder}/pairswap-${VERSION}.html")
  if(machine MATCHES "^windows-")
    file(COPY_FILE "${from}/bin/pairswap.exe" "${folder}/pairswap.exe")
    # The manual as a page any browser opens: Windows has no man. Rendered
    # from the installed copy, which carries the release's date and version,
    # with its WINDOWS section first.
    file(READ "${from}/share/man/man1/pairswap.1" manual)
    pairswap_windows_manual(manual "${manual}")
    file(WRITE "${WORK}/${machine}-pairswap.1" "${manual}")
    run(mandoc -T html -W error "${WORK}/${machine}-pairswap.1" OUTPUT_FILE "${folder}/MANUAL.html")
    pairswap_windows_readme(readme "${windows_readme}" "${VERSION}" "${name}")
    write_crlf("${folder}/README.txt" "${readme}")
    write_crlf("${folder}/LICENSE.txt" "${licence}")
    write_crlf("${folder}/NOTICES.txt" "${windows_notices}")
    settle("${folder}")
    # DOS times are local times: UTC, so that they are SOURCE_DATE_EPOCH. No
    # extra fields (owners, other times), no folder entries, names in order.
    file(GLOB entries RELATIVE "${WORK}" "${folder}/*")
    list(SORT entries)
    set(ENV{TZ} UTC)
    run(zip -X -D -9 -q "${OUT}/${name}.zip" ${entries} WORKING_DIRECTORY "${WORK}")
    list(APPEND downloads "${name}.zip")
  else()
    file(COPY_FILE "${from}/bin/pairswap" "${folder}/pairswap")
    file(COPY_FILE "${from}/share/man/man1/pairswap.1" "${folder}/pairswap.1")
    string(REPLACE "pairswap-VERSION-MACHINE" "${name}" readme "${linux_readme}")
    string(REPLACE "pairswap-VERSION" "pairswap-${VERSION}" readme "${readme}")
    file(WRITE "${folder}/README.md" "${readme}")
    file(COPY_FILE "${SOURCE_DIR}/LICENSE" "${folder}/LICENSE")
    linux_notices(notices ${machine})
    file(WRITE "${folder}/NOTICES" "${notices}")
    settle("${folder}")
    pack_tar_gz("${OUT}/${name}.tar.gz" --directory=${WORK} ${name})
    list(APPEND downloads "${name}.tar.gz")
  endif()
endforeach()

# The page alone, for any browser.
file(COPY_FILE "${PAGE}" "${OUT}/pairswap-${VERSION}.html")
list(APPEND downloads "pairswap-${VERSION}.html")

# The sources as they are, without the build trees, git, Node.js modules or
# the demo image; modes as a clone with umask 022 has them.
pack_tar_gz("${OUT}/${source_tarball}" --mode=u+rw,go-w,a+rX --directory=${SOURCE_DIR}
  --transform=s,^\\.,pairswap-${VERSION}, --anchored --exclude=./build --exclude=./.git
  --no-anchored --exclude=node_modules --exclude=demo.bin .)
list(APPEND downloads "${source_tarball}")

list(SORT downloads)
set(sums "")
foreach(download IN LISTS downloads)
  file(SHA256 "${OUT}/${download}" sum)
  string(APPEND sums "${sum}  ${download}\n")
endforeach()
file(WRITE "${OUT}/SHA256SUMS" "${sums}")
foreach(file IN LISTS downloads ITEMS SHA256SUMS)
  file(CHMOD "${OUT}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
message(STATUS "The downloads, in ${OUT}:\n${sums}")
