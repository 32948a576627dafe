// The save on a plain POSIX system: named new files, folders opened for
// reading, no /proc and no extended attributes. Built on Linux with
// PAIRSWAP_GENERIC_POSIX=ON, so that this road stays tested for other
// systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

// For searching only (O_SEARCH), where the system has it, which needs no
// right to read the folder; elsewhere for reading, which a folder the user
// may not read refuses as the system says it (EACCES).
#ifdef O_SEARCH
constexpr int FolderAccess = O_SEARCH;
#else
constexpr int FolderAccess = O_RDONLY;
#endif

Status OpenFolder(int base, const std::string& path, File& folder) {
  folder = File(openat(base, path.c_str(), FolderAccess | O_DIRECTORY | O_CLOEXEC));
  return folder.open() ? Fine() : LastError();
}

bool IsProcFolder(const File& /*folder*/) { return false; }

bool KeepsNoModes(const File& /*file*/) { return false; }

// Where the system has file flags (BSD, macOS), they say it; elsewhere
// nothing tells.
bool IsAppendOnly(const File& folder) {
#if defined(UF_APPEND) && defined(SF_APPEND)
  struct stat info {};
  return fstat(Fd(folder), &info) == 0 && (info.st_flags & (UF_APPEND | SF_APPEND)) != 0;
#else
  (void)folder;
  return false;
#endif
}

int OwnDescriptor(const File& /*folder*/, const std::string& /*name*/) { return -1; }

Status MakeUnnamedFile(const File& /*folder*/, mode_t /*mode*/, File& file) {
  file = File();
  return Failed(Failure::Unsupported, messages::NoUnnamedFilesOnThisSystem);
}

bool LinkUnnamedFile(const File& /*file*/, const File& /*folder*/, const std::string& /*name*/) {
  errno = ENOTSUP;
  return false;
}

// Plain POSIX has no extended attributes: there is nothing to give.
void CopyExtendedAttributes(const File& /*from*/, const File& /*to*/, CarriedAttributes /*carried*/,
                            Identity& /*given*/) {}

// Plain POSIX cannot allocate without changing the file's length
// (posix_fallocate extends it): only the free space is known, where the
// file system gives sizes at all.
Room ReserveRoom(const File& file, std::uint64_t offset, std::uint64_t /*size*/) {
  Room room;
  room.offset = offset;
  LookUpFreeSpace(file, room);
  return room;
}

// Seeking to a block device's end gives its size on Linux and some other
// systems; one that answers 0, or cannot seek there (SizeNotTold), does not
// tell. The descriptor's offset is put back.
Status DeviceSize(const File& file, std::uint64_t& size) {
  size = 0;
  const off_t here = lseek(Fd(file), 0, SEEK_CUR);
  const off_t end = here < 0 ? -1 : lseek(Fd(file), 0, SEEK_END);
  if (end < 0) {
    return SizeNotTold(errno) ? Fine() : LastError();
  }
  if (lseek(Fd(file), here, SEEK_SET) < 0) {
    return LastError();
  }
  size = static_cast<std::uint64_t>(end);
  return Fine();
}

// Nothing tells what a file system here does over a power cut.
Behaviour BehaviourOf(const File& /*folder*/) { return {}; }

// POSIX has no flush of one file system: sync() only schedules the writes
// and says nothing of whether they were made, so no flush can be reported
// as done.
Status FlushFileSystem(const File& /*file*/) {
  return Failed(Failure::Unsupported, messages::NoFileSystemFlush);
}

}  // namespace pairswap::posix
