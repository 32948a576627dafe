// Finding the output on POSIX: links are followed here, hop by hop, so that a
// linked output keeps its link and the file it points to is replaced. Each
// hop works against its folder's descriptor, so a long path works wherever
// the path itself is valid, and the folder cannot be swapped mid-save.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// As many links as the kernel follows in one path (40): one more is refused
// as the kernel refuses it (ELOOP).
bool TooManyLinks(int followed) { return followed > 40; }

// A name that is not there (ENOENT while finding): a new output.
bool NamesNothing(int code) { return code == ENOENT; }

// In a shared folder (sticky and writable by all, like /tmp), an entry that
// belongs to neither this user nor the folder's owner may have been put
// there to mislead: its link is not followed and it is not written, as the
// kernel refuses shell redirections there.
bool PlantedByAnother(const struct stat& folder, const struct stat& entry) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  const bool guarded = S_ISLNK(entry.st_mode) || S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode);
  return shared && guarded && entry.st_uid != geteuid() && entry.st_uid != folder.st_uid;
}

Status LookForPlanting(const File& folder, const struct stat& entry, Found& found) {
  struct stat owner {};
  if (fstat(Fd(folder), &owner) != 0) {
    return LastError();
  }
  if (PlantedByAnother(owner, entry)) {
    found.kind = OutputKind::Regular;
    found.obstacle = {Obstacle::PlantedByAnother, FromCode(EACCES)};
  }
  return Fine();
}

// The existing output, open for writing: proof that the user may write it.
Status OpenOld(const File& folder, const std::string& name, int flags, File& old) {
  old = File(openat(Fd(folder), name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags));
  return old.open() ? Fine() : LastError();
}

Status ReadLink(const File& folder, const std::string& name, std::string& target) {
  std::array<char, PATH_MAX> link{};
  const ssize_t length = readlinkat(Fd(folder), name.c_str(), link.data(), link.size());
  if (length < 0) {
    return LastError();
  }
  if (static_cast<std::size_t>(length) == link.size()) {
    return FromCode(ENAMETOOLONG);
  }
  target.assign(link.data(), static_cast<std::size_t>(length));
  return Fine();
}

// What an output that is not a regular file by name is, once open: what is
// written to a pipe, FIFO, socket or terminal passes on to a reader; what is
// written to a device, or to a regular file through a descriptor, stays.
Status OpenedAs(Found& found) {
  if (fstat(Fd(found.old), &found.old_info) != 0) {
    return LastError();
  }
  const mode_t mode = found.old_info.st_mode;
  const bool passes_on = S_ISFIFO(mode) || S_ISSOCK(mode) || (S_ISCHR(mode) && isatty(Fd(found.old)) == 1);
  found.kind = passes_on ? OutputKind::Pipe : OutputKind::Storage;
  return S_ISDIR(mode) ? DirectoryError() : Fine();
}

// One of the process's own descriptors is written through, as `cat` would:
// at its offset, appending where it appends, never cut or opened anew, so
// that what the shell or a caller wrote there before stays. One open for
// reading only is said as what stands in the way.
Status UseOwnDescriptor(int descriptor, Found& found) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) {
    return LastError();
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    found.kind = OutputKind::Storage;
    found.obstacle = {Obstacle::ReadingOnly, Fine()};
    return Fine();
  }
  found.old = File(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  return found.old.open() ? OpenedAs(found) : LastError();
}

// A regular file that another process holds open, reached through its
// descriptor's link, may be written by that process too, at its own offset:
// said, with its own name, under which it is replaced as every regular
// output is.
Status HeldByAnother(Found& found, std::string& target) {
  if (!ReadLink(found.folder, found.name, target).ok()) {
    target.clear();
  }
  found.kind = OutputKind::Regular;
  found.obstacle = {Obstacle::AnotherProcessDescriptor,
                    Failed(Failure::Other, messages::AnotherProcessDescriptor)};
  return Fine();
}

// Any other link in /proc may stand for a pipe or socket that has no path:
// the kernel follows it, and what it opens is written as it is. It is
// looked at before it is opened, so that a regular file is not opened for
// writing at all.
Status OpenThroughProc(Found& found, std::string& target) {
  if (const int own = OwnDescriptor(found.folder, found.name); own >= 0) {
    return UseOwnDescriptor(own, found);
  }
  struct stat behind {};
  if (fstatat(Fd(found.folder), found.name.c_str(), &behind, 0) != 0) {
    return LastError();
  }
  if (S_ISREG(behind.st_mode)) {
    return HeldByAnother(found, target);
  }
  if (Status opened = OpenOld(found.folder, found.name, 0, found.old); !opened.ok()) {
    return opened;
  }
  const Status opened = OpenedAs(found);
  return opened.ok() && S_ISREG(found.old_info.st_mode) ? HeldByAnother(found, target) : opened;
}

// A regular output is opened for reading, or for writing where asked
// (system.hpp). Either way the user must be allowed to write it: where not,
// that is said as what stands in the way.
Status OpenRegular(Found& found) {
  if (found.write_only) {
    return OpenOld(found.folder, found.name, O_NOFOLLOW, found.old);
  }
  found.old =
      File(openat(Fd(found.folder), found.name.c_str(), O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!found.old.open()) {
    return LastError();
  }
  if (faccessat(Fd(found.folder), found.name.c_str(), W_OK, AT_EACCESS) != 0) {
    found.obstacle = {Obstacle::ReadOnly, LastError()};
  }
  return Fine();
}

// The entry `found.name` in `found.folder`, not a link and not planted.
// O_NOFOLLOW: an entry swapped for a link since the look is refused.
Status OpenEntry(const struct stat& entry, Found& found) {
  if (S_ISDIR(entry.st_mode)) {
    return DirectoryError();
  }
  found.old_info = entry;
  if (S_ISREG(entry.st_mode)) {
    found.kind = OutputKind::Regular;
    return OpenRegular(found);
  }
  if (Status opened = OpenOld(found.folder, found.name, O_NOFOLLOW, found.old); !opened.ok()) {
    return opened;
  }
  return OpenedAs(found);
}

}  // namespace

Status FindOutput(const char* path, Found& found, std::string& target) {
  std::string current = path;
  File base;  // the folder a relative link starts from; none: the working folder
  std::string base_path;
  for (int links = 0; !TooManyLinks(links); ++links) {
    PathParts parts = SplitPath(current);
    const int from = current.starts_with('/') || !base.open() ? AT_FDCWD : Fd(base);
    if (Status opened = OpenFolder(from, parts.folder, found.folder); !opened.ok()) {
      if (links > 0) {
        target = current;  // the link is there; the folder it leads to is not
      }
      return opened;
    }
    found.folder_path = from == AT_FDCWD ? parts.folder : base_path + '/' + parts.folder;
    found.name = std::move(parts.name);
    struct stat entry {};
    if (fstatat(Fd(found.folder), found.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      found.kind = OutputKind::New;
      return NamesNothing(errno) ? Fine() : LastError();
    }
    if (Status looked = LookForPlanting(found.folder, entry, found);
        !looked.ok() || found.obstacle.kind != Obstacle::None) {
      return looked;
    }
    if (!S_ISLNK(entry.st_mode)) {
      return OpenEntry(entry, found);
    }
    if (IsProcFolder(found.folder)) {
      return OpenThroughProc(found, target);
    }
    if (Status followed = ReadLink(found.folder, found.name, current); !followed.ok()) {
      return followed;
    }
    base = std::move(found.folder);
    base_path = found.folder_path;
  }
  return FromCode(ELOOP);
}

}  // namespace pairswap::posix
