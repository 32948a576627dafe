// The replacement on POSIX. The new file lives in the output's folder and
// passes through these states:
//
//   (none) --MakeNewFile--> unnamed, open       (Linux, where the file system can)
//                      \--> named, open         (elsewhere: a fresh .pairswap-XXXXXX)
//   open --WriteNewFile--> written; the replacement of an existing output
//                          named .pairswap-XXXXXX if it was not; flushed;
//                          closed. new_kept_ holds it still: to name a new
//                          output's unnamed file, and to flush it once more
//                          under its final name (FlushFolder)
//   closed --PutInPlace--> a new output's unnamed file linked to the output's
//                          name and flushed again; any other renamed over the
//                          output: from then on it is the output and is never
//                          removed
//
// DiscardNewFile, and the destructor, remove the new file's own name if it
// still has one, after closing it (some network file systems refuse to remove
// an open file); an unnamed file goes with its last descriptor. A name that
// cannot be removed (an append-only folder) is reported, with NewFilePath.
#include <fcntl.h>
#include <sys/resource.h>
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

// Gives the new file a fresh name beside the output: `make` tries one name
// and fails with EEXIST where it is taken.
template <typename Make>
Status WithFreshName(std::string& name, const Make& make) {
  const std::uint64_t seed = NameSeed();
  for (unsigned attempt = 0; attempt < TempNameTries; ++attempt) {
    name = TempName(seed, attempt);
    if (make(name.c_str())) {
      return Fine();
    }
    const Status failed = LastError();
    if (!failed.is(Failure::Exists)) {
      name.clear();
      return failed;
    }
  }
  name.clear();
  return FromCode(EEXIST);
}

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

PosixOutput::~PosixOutput() { (void)DiscardNewFile(); }

bool PosixOutput::FolderKeepsEveryName() { return KeepsEveryName(found_.folder); }

bool PosixOutput::FolderRemoved() {
  struct stat info {};
  return fstat(Fd(found_.folder), &info) == 0 && info.st_nlink == 0;
}

// A new output is made with the mode every new file gets: 0666 less the
// umask, or what the folder's default ACL says. The replacement of an
// existing one starts private and gets the old file's mode later.
Status PosixOutput::MakeNewFile(Naming naming) {
  const mode_t mode = found_.kind == OutputKind::Regular ? 0600 : 0666;
  const Status made = MakeUnnamedFile(found_.folder, mode, new_file_);
  unnamed_ = new_file_.open();
  made_unnamed_ = unnamed_;
  if (unnamed_ || (!made.ok() && !made.is(Failure::Unsupported))) {
    return made;
  }
  if (naming == Naming::Unnamed) {
    return made.ok() ? Failed(Failure::Unsupported, "no unnamed files here") : made;
  }
  return WithFreshName(new_name_, [&](const char* name) {
    new_file_ =
        File(openat(Fd(found_.folder), name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
    return new_file_.open();
  });
}

// A file flushed while it has no name may be flushed without its length:
// Btrfs logs only the data then, and a name given to the file later
// survives a power cut on an empty file. So the unnamed replacement of an
// existing output is given a temporary name before it is flushed; a stop or
// a failure from here to the rename removes that name again. A new output's
// unnamed file is flushed now, so that its data is on disk before the
// output's name leads to it, and again once it has that name (PutInPlace).
Status PosixOutput::WriteNewFile(ByteSpan image) {
  if (Status written = WriteAll(new_file_, image); !written.ok()) {
    return written;
  }
  if (found_.kind == OutputKind::Regular) {
    if (Status named = NameNewFile(new_file_); !named.ok()) {
      return named;
    }
  }
  if (Status flushed = Flush(new_file_); !flushed.ok()) {
    return flushed;
  }
  // Kept open where it is still needed: to link a new output's unnamed
  // file, to flush it under its final name (FlushFolder), or to flush the
  // file system of a folder that cannot be flushed itself.
  if (unnamed_ || !made_unnamed_ || !found_.folder_readable) {
    new_kept_ = File(fcntl(Fd(new_file_), F_DUPFD_CLOEXEC, 0));
    if (!new_kept_.open()) {
      return LastError();
    }
  }
  return new_file_.Close();
}

Status PosixOutput::NameNewFile(const File& file) {
  if (!unnamed_) {
    return Fine();
  }
  const Status named =
      WithFreshName(new_name_, [&](const char* name) { return LinkUnnamedFile(file, found_.folder, name); });
  unnamed_ = !named.ok();
  return named;
}

// A new output's unnamed file is given the output's name in one step, which
// works in a folder that lets no name go (append-only) too, and is flushed
// again under that name. Only where that name appeared meanwhile is it
// renamed over, as an existing output's is, after it was named and flushed.
// The old output is let go first: holding it open past the rename would
// make its last close pay for freeing it, at several times what the rename
// pays. Nothing was written through it, so its close cannot lose data.
Status PosixOutput::PutInPlace() {
  if (unnamed_) {
    if (LinkUnnamedFile(new_kept_, found_.folder, found_.name)) {
      unnamed_ = false;
      return FlushNamedOutput();
    }
    if (const Status linked = LastError(); !linked.is(Failure::Exists)) {
      return linked;
    }
    if (Status named = NameNewFile(new_kept_); !named.ok()) {
      return named;
    }
    if (Status flushed = Flush(new_kept_); !flushed.ok()) {
      return flushed;
    }
  }
  (void)found_.old.Close();
  const int folder = Fd(found_.folder);
  if (renameat(folder, new_name_.c_str(), folder, found_.name.c_str()) != 0) {
    return LastError();
  }
  new_name_.clear();  // the name is the output's now
  return Fine();
}

// A new output that got its name in one step is flushed again under it.
// Where that fails, the name goes again: there was no output before, and
// there is none now.
Status PosixOutput::FlushNamedOutput() {
  Status flushed = Flush(new_kept_);
  if (!flushed.ok() && unlinkat(Fd(found_.folder), found_.name.c_str(), 0) != 0) {
    flushed.consequence = "the new output is there but may not be whole on disk";
  }
  return flushed;
}

// Some file systems without unnamed files (the kernel's vfat) write a
// renamed file's directory entry only when they write the file itself back,
// not when its folder is flushed: a power cut after exit 0 would leave the
// old entry pointing at freed clusters. There the new file is flushed once
// more under its final name, and then its folder. The file systems that
// make unnamed files (ext4, XFS, Btrfs) carry the rename in the folder's
// flush, as the power-cut test shows, and are spared the extra flush. A
// folder that the user may write but not read cannot be flushed by itself:
// the file system that holds it is flushed instead.
Status PosixOutput::FlushFolder() {
  if (Status flushed = made_unnamed_ ? Fine() : Flush(new_kept_); !flushed.ok()) {
    return flushed;
  }
  if (!found_.folder_readable) {
    return FlushFileSystem(new_kept_);
  }
  const Status flushed = Flush(found_.folder);
  // Some file systems (FUSE ones among them) cannot flush a folder at all.
  return flushed.is(Failure::Unsupported) ? Fine() : flushed;
}

// What is closed here is thrown away: how its close went does not matter.
// A name already gone leaves nothing behind.
Status PosixOutput::DiscardNewFile() {
  (void)new_file_.Close();
  (void)new_kept_.Close();
  if (new_name_.empty()) {
    return Fine();
  }
  if (unlinkat(Fd(found_.folder), new_name_.c_str(), 0) != 0 && errno != ENOENT) {
    return LastError();
  }
  new_name_.clear();
  return Fine();
}

Path PosixOutput::NewFilePath() const {
  if (found_.folder_path == ".") {
    return new_name_;
  }
  return found_.folder_path.ends_with('/') ? found_.folder_path + new_name_
                                           : found_.folder_path + '/' + new_name_;
}

// The old file is opened for writing only now, when it is really written:
// a program holding a lease on it is not disturbed by a save that replaces
// it. A stream or a pipe was found open for writing.
Status PosixOutput::OpenInPlace() {
  if (found_.kind == OutputKind::Stream || found_.kind == OutputKind::Pipe) {
    return Fine();
  }
  found_.old =
      File(openat(Fd(found_.folder), found_.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  return found_.old.open() ? Fine() : LastError();
}

// A regular file takes the image from its start; a descriptor of the
// process's own that is a regular file, from where it stands; a block
// device says how much it holds. A character device, or a device that does
// not say its size, tells nothing. Beyond the space itself, a file-size
// limit would stop the write part-way.
Room PosixOutput::ReserveRoom(std::uint64_t size) {
  Room room;
  const bool regular = found_.kind == OutputKind::Regular || S_ISREG(found_.old_info.st_mode);
  if (found_.kind == OutputKind::Stream && !S_ISBLK(found_.old_info.st_mode) && !regular) {
    room.reserved = Failed(Failure::Unsupported, "a character device");
    return room;
  }
  std::uint64_t offset = 0;
  if (found_.kind == OutputKind::Stream) {
    if (Status found = WriteOffset(found_.old, offset); !found.ok()) {
      room.reserved = found;
      return room;
    }
  }
  if (!regular) {
    room.offset = offset;
    room.reserved = DeviceSize(found_.old, room.capacity);
    if (room.reserved.ok()) {
      room.reserved = Failed(Failure::Unsupported, "a device");
    }
    return room;
  }
  room = posix::ReserveRoom(found_.old, offset, size);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    room.size_limit = limit.rlim_cur;
  }
  return room;
}

Status PosixOutput::WriteInPlace(ByteSpan image, std::size_t& reached) {
  Status result = WriteAll(found_.old, image, reached);
  if (result.ok() && found_.kind == OutputKind::Regular &&
      ftruncate(Fd(found_.old), static_cast<off_t>(image.size())) != 0) {
    result = LastError();
  }
  if (result.ok() && fsync(Fd(found_.old)) != 0) {
    // Character devices, FIFOs, pipes and sockets cannot be flushed, and say so.
    const bool cannot = found_.kind != OutputKind::Regular && (errno == EINVAL || errno == EROFS);
    result = cannot ? Fine() : LastError();
  }
  const Status closed = found_.old.Close();
  return result.ok() ? closed : result;
}

}  // namespace pairswap::posix
