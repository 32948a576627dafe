// The output on POSIX: what is found of its folder, its flushes, and the
// new file and the write in place it opens. Each step says what the system
// said.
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

// The old file is opened for writing only now, when it is really written:
// a program holding a lease on it is not disturbed by a save that replaces
// it. A stream or a pipe was found open for writing.
Status PosixOutput::OpenInPlace(std::unique_ptr<InPlace>& opened) {
  if (found_.kind == OutputKind::Storage || found_.kind == OutputKind::Pipe) {
    opened = std::make_unique<PosixInPlace>(found_, std::move(found_.old));
    return Fine();
  }
  File file(openat(Fd(found_.folder), found_.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.open()) {
    return LastError();
  }
  opened = std::make_unique<PosixInPlace>(found_, std::move(file));
  return Fine();
}

}  // namespace pairswap::posix
