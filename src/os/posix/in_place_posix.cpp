// Writing into the output itself on POSIX: its opening, the room the image
// will find, and the write.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// Where a write through `file` lands: the file's end where it appends,
// else the descriptor's offset.
Status WriteOffset(const File& file, std::uint64_t& offset) {
  const int flags = fcntl(Fd(file), F_GETFL);
  if (flags < 0) {
    return LastError();
  }
  if ((flags & O_APPEND) != 0) {
    struct stat info {};
    if (fstat(Fd(file), &info) != 0) {
      return LastError();
    }
    offset = static_cast<std::uint64_t>(info.st_size);
    return Fine();
  }
  const off_t at = lseek(Fd(file), 0, SEEK_CUR);
  if (at < 0) {
    return LastError();
  }
  offset = static_cast<std::uint64_t>(at);
  return Fine();
}

}  // namespace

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

// A regular file takes the image from its start; a descriptor of the
// process's own that is a regular file, from where it stands; a block
// device says how much it holds. A character device, or a device that does
// not say its size, tells nothing. Beyond the space itself, a file-size
// limit would stop the write part-way.
Room PosixInPlace::LookUpRoom(std::uint64_t size) {
  Room room;
  const bool regular = found_.kind == OutputKind::Regular || S_ISREG(found_.old_info.st_mode);
  if (found_.kind == OutputKind::Storage && !S_ISBLK(found_.old_info.st_mode) && !regular) {
    return room;
  }
  std::uint64_t offset = 0;
  if (found_.kind == OutputKind::Storage) {
    if (Status found = WriteOffset(file_, offset); !found.ok()) {
      room.allocation = Room::Allocation::Refused;
      room.refusal = found;
      return room;
    }
  }
  if (!regular) {
    room.offset = offset;
    if (Status found = DeviceSize(file_, room.capacity); !found.ok()) {
      room.allocation = Room::Allocation::Refused;
      room.refusal = found;
    }
    return room;
  }
  room = posix::ReserveRoom(file_, offset, size);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    room.size_limit = limit.rlim_cur;
  }
  return room;
}

Status PosixInPlace::Write(ByteSpan image, std::size_t& reached) {
  Status result = WriteAll(file_, image, reached);
  if (result.ok() && found_.kind == OutputKind::Regular &&
      ftruncate(Fd(file_), static_cast<off_t>(image.size())) != 0) {
    result = LastError();
  }
  return result;
}

}  // namespace pairswap::posix
