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
  const ssize_t got = posix::AgainIfInterrupted([&] { return read(Fd(file), data, size); });
  if (got < 0) {
    return LastError();
  }
  done = static_cast<std::size_t>(got);
  return Fine();
}

Status WriteSome(const File& file, const std::uint8_t* data, std::size_t size, std::size_t& done) {
  const ssize_t put = posix::AgainIfInterrupted([&] { return write(Fd(file), data, size); });
  if (put < 0) {
    return LastError();
  }
  if (put == 0) {  // not expected from a file, but it must not spin
    return FromCode(EIO);
  }
  done = static_cast<std::size_t>(put);
  return Fine();
}

namespace posix {

Status Flush(const File& file) { return fsync(Fd(file)) == 0 ? Fine() : LastErrorAt(Call::Flush); }

namespace {

// A file system that gives no sizes at all (f_blocks 0: some FUSE ones)
// says nothing of its free space either.
bool GivesNoSizes(const struct statvfs& space) { return space.f_blocks == 0; }

}  // namespace

// A file system that cannot be asked, or gives no sizes, does not say how
// much is free.
void LookUpFreeSpace(const File& file, Room& room) {
  struct statvfs space {};
  if (fstatvfs(Fd(file), &space) == 0 && !GivesNoSizes(space)) {
    room.free_known = true;
    room.free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  }
}

}  // namespace posix

}  // namespace pairswap
