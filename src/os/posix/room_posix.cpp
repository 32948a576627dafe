// Room for the image in a regular file, made before a byte of it changes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

// A file system that gives no sizes (f_blocks 0, as some FUSE ones do), or
// cannot be asked, does not say: the write then finds out.
Status CheckFreeSpace(const File& file, std::uint64_t needed) {
  if (needed == 0) {
    return Fine();
  }
  struct statvfs space {};
  if (fstatvfs(Fd(file), &space) != 0) {
    const Status failed = LastError();
    return failed.is(Failure::Unsupported) ? Fine() : failed;
  }
  if (space.f_blocks == 0) {
    return Fine();
  }
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  return free >= needed ? Fine() : FromCode(ENOSPC);
}

// Where nothing can be reserved, the bytes that the write adds past the
// file's end must be free: what it writes over is already the file's.
Status MakeRoom(const File& file, std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t end = offset + size;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < end) {
    return FromCode(EFBIG);
  }
  if (const Status reserved = ReserveSpace(file, offset, size); !reserved.is(Failure::Unsupported)) {
    return reserved;
  }
  struct stat info {};
  if (fstat(Fd(file), &info) != 0) {
    return LastError();
  }
  const auto length = static_cast<std::uint64_t>(info.st_size);
  return CheckFreeSpace(file, end > length ? end - length : 0);
}

}  // namespace pairswap::posix
