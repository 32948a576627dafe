// What Linux offers the save beyond plain POSIX: folders opened by path only,
// unnamed new files (O_TMPFILE) named through /proc, /proc's own links,
// extended attributes, and syncfs.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

constexpr long ProcMagic = 0x9fa0;  // statfs f_type of /proc

std::string ProcPath(const File& file) { return "/proc/self/fd/" + std::to_string(Fd(file)); }

// Extended attributes of the old file that describe who may use it and how:
// its POSIX ACL, user attributes and security label. File capabilities and
// anything else stay behind.
bool Carried(std::string_view name) {
  return name.starts_with("user.") || name == "system.posix_acl_access" || name == "security.selinux" ||
         name == "security.SMACK64";
}

std::vector<char> AttributeNames(int fd) {
  std::vector<char> names(4096);
  ssize_t length = flistxattr(fd, names.data(), names.size());
  if (length < 0 && errno == ERANGE) {  // a longer list than the first guess
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(flistxattr(fd, nullptr, 0), 0)));
    length = flistxattr(fd, names.data(), names.size());
  }
  names.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  return names;
}

}  // namespace

// A folder the user may write but not read is opened by path only (O_PATH):
// enough to make, name and rename files in it.
Status OpenFolder(int base, const std::string& path, File& folder, bool& readable) {
  folder = File(openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  readable = folder.open();
  if (!readable && errno == EACCES) {
    folder = File(openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return folder.open() ? Fine() : LastError();
}

bool IsProcFolder(const File& folder) {
  struct statfs info {};
  return fstatfs(Fd(folder), &info) == 0 && info.f_type == ProcMagic;
}

// /proc/self/fd, /proc/PID/fd with this process's PID, and
// /proc/thread-self/fd are the folders of this process's own descriptors.
int OwnDescriptor(const File& folder, const std::string& name) {
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) {
    return -1;
  }
  struct stat here {};
  if (fstat(Fd(folder), &here) != 0) {
    return -1;
  }
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat ours {};
    if (stat(own, &ours) == 0 && ours.st_dev == here.st_dev && ours.st_ino == here.st_ino) {
      return std::stoi(name);
    }
  }
  return -1;
}

// A file system without these flags, or a folder opened by path only,
// answers with an error: then nothing says the folder is append-only.
bool KeepsEveryName(const File& folder) {
  int flags = 0;
  return ioctl(Fd(folder), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// The file is named later through /proc/self/fd: where /proc is not there
// (a bare container or chroot) a named file is made from the start.
Status MakeUnnamedFile(const File& folder, mode_t mode, File& file) {
  file = File(openat(Fd(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!file.open()) {
    // The kernel or the file system has no unnamed files (FUSE, FAT, NFS):
    // EOPNOTSUPP, EISDIR from kernels before O_TMPFILE, or EINVAL.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Fine() : LastError();
  }
  if (faccessat(AT_FDCWD, ProcPath(file).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    return file.Close();
  }
  return Fine();
}

bool LinkUnnamedFile(const File& file, const File& folder, const std::string& name) {
  return linkat(AT_FDCWD, ProcPath(file).c_str(), Fd(folder), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Best effort: a file system without them, or a label this user may not
// set, is no failure. Where the old file had no ACL, one that the folder's
// default ACL gave the new file goes: it must not gain readers.
void CopyExtendedAttributes(const File& from, const File& to) {
  const std::vector<char> names = AttributeNames(Fd(from));
  bool had_acl = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    had_acl = had_acl || name == "system.posix_acl_access";
    const ssize_t size = Carried(name) ? fgetxattr(Fd(from), name.data(), nullptr, 0) : -1;
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    if (size >= 0 && fgetxattr(Fd(from), name.data(), value.data(), value.size()) == size) {
      fsetxattr(Fd(to), name.data(), value.data(), value.size(), 0);
    }
  }
  // Looked up first: removing an ACL that is not there still costs the file
  // system a journalled change.
  if (!had_acl && fgetxattr(Fd(to), "system.posix_acl_access", nullptr, 0) >= 0) {
    fremovexattr(Fd(to), "system.posix_acl_access");
  }
}

Status FlushFileSystem(const File& file) { return syncfs(Fd(file)) == 0 ? Fine() : LastError(); }

// The blocks are allocated, the file's length and content stay as they are.
// A file system that cannot (FUSE, NFS, FAT) says EOPNOTSUPP.
Status ReserveSpace(const File& file, std::uint64_t offset, std::uint64_t size) {
  while (fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size)) !=
         0) {
    if (errno != EINTR) {
      return LastError();
    }
  }
  return Fine();
}

// A system that does not know the request (an emulator) does not tell.
Status DeviceSize(const File& file, std::uint64_t& size, bool& known) {
  known = ioctl(Fd(file), BLKGETSIZE64, &size) == 0;
  return known || errno == ENOTTY || errno == EINVAL ? Fine() : LastError();
}

}  // namespace pairswap::posix
