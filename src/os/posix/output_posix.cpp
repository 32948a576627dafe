// The replacement on POSIX. The new file lives in the output's folder and
// passes through these states:
//
//   (none) --MakeNewFile--> unnamed, open       (Linux, where the file system can)
//                      \--> named, open         (elsewhere: a fresh .pairswap-XXXXXX)
//   open --WriteNewFile--> closed; new_kept_ holds an unnamed file (to name it),
//                          or any file whose folder cannot be flushed (to flush
//                          its file system instead)
//   closed --PutInPlace--> named if it was not, then renamed over the output:
//                          from then on it is the output and is never removed
//
// DiscardNewFile, and the destructor, remove the new file's own name if it
// still has one, after closing it (some network file systems refuse to remove
// an open file); an unnamed file goes with its last descriptor. A name that
// cannot be removed (an append-only folder) is reported, with NewFilePath.
#include <fcntl.h>
#include <sys/resource.h>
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

Status PosixOutput::WriteNewFile(ByteSpan image) {
  if (Status written = WriteAll(new_file_, image); !written.ok()) {
    return written;
  }
  if (Status flushed = Flush(new_file_); !flushed.ok()) {
    return flushed;
  }
  if (unnamed_ || !found_.folder_readable) {
    new_kept_ = File(fcntl(Fd(new_file_), F_DUPFD_CLOEXEC, 0));
    if (!new_kept_.open()) {
      return LastError();
    }
  }
  return new_file_.Close();
}

Status PosixOutput::NameNewFile() {
  if (!unnamed_) {
    return Fine();
  }
  const Status named = WithFreshName(
      new_name_, [&](const char* name) { return LinkUnnamedFile(new_kept_, found_.folder, name); });
  unnamed_ = !named.ok();
  return named;
}

// A new output's unnamed file is given the output's name in one step. Only
// where that name appeared meanwhile is it renamed over, as an existing
// output's is. The old output is let go first: holding it open past the
// rename would make its last close pay for freeing it, at several times what
// the rename pays. Nothing was written through it, so its close cannot lose
// data.
Status PosixOutput::PutInPlace() {
  if (unnamed_ && found_.kind == OutputKind::New) {
    if (LinkUnnamedFile(new_kept_, found_.folder, found_.name)) {
      unnamed_ = false;
      return FlushNamedOutput();
    }
    if (const Status linked = LastError(); !linked.is(Failure::Exists)) {
      return linked;
    }
  }
  const bool was_unnamed = unnamed_;
  if (Status named = NameNewFile(); !named.ok()) {
    return named;
  }
  // A file flushed while it had no name may have been flushed without its
  // size: some file systems (Btrfs) log only the data then, and a name given
  // later would survive a power cut on an empty file. Flushed again once
  // named, it is whole on disk before it takes the output's place.
  if (was_unnamed) {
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

// A new output that got its name in one step is flushed once named, for the
// reason given in PutInPlace. Where that fails, the name goes again: there
// was no output before, and there is none now.
Status PosixOutput::FlushNamedOutput() {
  Status flushed = Flush(new_kept_);
  if (!flushed.ok() && unlinkat(Fd(found_.folder), found_.name.c_str(), 0) != 0) {
    flushed.consequence = "the new output is there but may not be whole on disk";
  }
  return flushed;
}

// A folder that the user may write but not read cannot be flushed by
// itself: the file system that holds it is flushed instead.
Status PosixOutput::FlushFolder() {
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
// it.
Status PosixOutput::OpenInPlace() {
  if (found_.kind == OutputKind::Stream) {
    return Fine();  // found open for writing
  }
  found_.old =
      File(openat(Fd(found_.folder), found_.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  return found_.old.open() ? Fine() : LastError();
}

// Beyond the space itself, a file-size limit would stop the write part-way.
Room PosixOutput::ReserveRoom(std::uint64_t size) {
  Room room = posix::ReserveRoom(found_.old, size);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    room.size_limit = limit.rlim_cur;
  }
  return room;
}

Status PosixOutput::WriteInPlace(ByteSpan image, bool& changed) {
  Status result = Fine();
  for (std::size_t done = 0; result.ok() && done < image.size();) {
    std::size_t put = 0;
    result = WriteSome(found_.old, image.data() + done, image.size() - done, put);
    done += put;
    changed = changed || put > 0;
  }
  if (result.ok() && found_.kind == OutputKind::Regular &&
      ftruncate(Fd(found_.old), static_cast<off_t>(image.size())) != 0) {
    result = LastError();
  }
  if (result.ok() && fsync(Fd(found_.old)) != 0) {
    // Character devices, FIFOs and pipes cannot be flushed, and say so.
    const bool cannot = found_.kind == OutputKind::Stream && (errno == EINVAL || errno == EROFS);
    result = cannot ? Fine() : LastError();
  }
  const Status closed = found_.old.Close();
  return result.ok() ? closed : result;
}

}  // namespace pairswap::posix
