// The output on POSIX: what is found of its folder, its flush, and the new
// file it makes (the write in place it opens is in in_place_posix.cpp).
// Each step says what the system said.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// The time and where this process's stack lies (which differs from process
// to process): no system call is needed for either.
std::uint64_t NameSeed() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now)) << 16;
}

}  // namespace

PosixOutput::PosixOutput(Found found) : found_(std::move(found)), fresh_(NameSeed()) {}

bool PosixOutput::FolderRemoved() {
  struct stat info {};
  return fstat(Fd(found_.folder), &info) == 0 && info.st_nlink == 0;
}

// The folder was opened to work in, not to flush (OpenFolder): it is opened
// for reading through that descriptor, for the flush alone, which a folder
// the user may not read refuses (EACCES).
Status PosixOutput::FlushFolder() {
  const File readable(openat(Fd(found_.folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return readable.open() ? Flush(readable) : LastError();
}

}  // namespace pairswap::posix
