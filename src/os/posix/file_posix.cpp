// Files and their I/O on POSIX. See os/file.hpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap {

using posix::Fd;

// On Linux the descriptor is released even when close reports EINTR, so a
// retry could close somebody else's file.
Status File::Close() {
  if (!open()) {
    return Fine();
  }
  const int fd = static_cast<int>(native_);
  native_ = None;
  return close(fd) == 0 ? Fine() : LastError();
}

Status OpenForReading(const char* path, File& file) {
  file = File(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  return file.open() ? Fine() : LastError();
}

Status Inspect(const File& file, FileInfo& info) {
  struct stat status {};
  if (fstat(Fd(file), &status) != 0) {
    return LastError();
  }
  info.kind = S_ISREG(status.st_mode)   ? FileKind::Regular
              : S_ISDIR(status.st_mode) ? FileKind::Directory
                                        : FileKind::Special;
  info.size = static_cast<std::uint64_t>(status.st_size);
  return Fine();
}

Status ReadSome(const File& file, std::uint8_t* data, std::size_t size, std::size_t& done) {
  for (;;) {
    const ssize_t got = read(Fd(file), data, size);
    if (got >= 0) {
      done = static_cast<std::size_t>(got);
      return Fine();
    }
    if (errno != EINTR) {
      return LastError();
    }
  }
}

Status WriteSome(const File& file, const std::uint8_t* data, std::size_t size, std::size_t& done) {
  for (;;) {
    const ssize_t put = write(Fd(file), data, size);
    if (put > 0) {
      done = static_cast<std::size_t>(put);
      return Fine();
    }
    if (put == 0) {  // not expected from a file, but it must not spin
      return FromCode(EIO);
    }
    if (errno != EINTR) {
      return LastError();
    }
  }
}

namespace posix {

Status Flush(const File& file) { return fsync(Fd(file)) == 0 ? Fine() : LastErrorAt(Call::Flush); }

// A file system that cannot be asked, or gives no sizes at all (some FUSE
// ones), does not say how much is free.
void LookUpFreeSpace(const File& file, Room& room) {
  struct statvfs space {};
  if (fstatvfs(Fd(file), &space) == 0 && space.f_blocks != 0) {
    room.free_known = true;
    room.free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  }
}

}  // namespace posix

}  // namespace pairswap
