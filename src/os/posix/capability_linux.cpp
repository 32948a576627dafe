// What Linux offers the save beyond plain POSIX: folders opened by path only,
// unnamed new files (O_TMPFILE) named through /proc, /proc's own links,
// extended attributes, and syncfs.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <vector>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

constexpr long ProcMagic = 0x9fa0;  // statfs f_type of /proc

std::string ProcPath(const File& file) { return "/proc/self/fd/" + std::to_string(Fd(file)); }

// statfs f_type of the file systems the save's facts are told by.
constexpr long Ext4Magic = 0xef53;  // ext2, ext3, ext4
constexpr long XfsMagic = 0x58465342;
constexpr long BtrfsMagic = 0x9123683e;
constexpr long TmpfsMagic = 0x01021994;
constexpr long ZfsMagic = 0x2fc12fc1;
constexpr long BcachefsMagic = 0xca451a4e;
constexpr long VfatMagic = 0x4d44;  // msdos and vfat
constexpr long ExfatMagic = 0x2011bab0;

// Where every overwritten block takes a new one.
constexpr long CopyOnWriteMagic[] = {BtrfsMagic, ZfsMagic, BcachefsMagic};

// The entry of `carried` that names the attribute `name`, or none.
const CarriedAttribute* EntryFor(std::string_view name, CarriedAttributes carried) {
  for (const CarriedAttribute& entry : carried) {
    if (entry.prefix ? name.starts_with(entry.name) : name == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

// Where the part says whether the new file has the old file's all the same.
bool* MatchOf(CarriedAttribute::Part part, Identity& given) {
  switch (part) {
    case CarriedAttribute::Part::AccessList:
      return &given.access_list_matches;
    case CarriedAttribute::Part::Label:
      return &given.label_matches;
    case CarriedAttribute::Part::UserAttributes:
      break;
  }
  return nullptr;
}

Status& PartOf(CarriedAttribute::Part part, Identity& given) {
  switch (part) {
    case CarriedAttribute::Part::AccessList:
      return given.access_list;
    case CarriedAttribute::Part::Label:
      return given.label;
    case CarriedAttribute::Part::UserAttributes:
      break;
  }
  return given.user_attributes;
}

// The names of the old file's extended attributes. A file system without
// them has none to give.
Status AttributeNames(int fd, std::vector<char>& names) {
  names.resize(4096);
  ssize_t length = flistxattr(fd, names.data(), names.size());
  while (length < 0 && errno == ERANGE) {  // a longer list than the first guess
    length = flistxattr(fd, nullptr, 0);
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    length = length < 0 ? length : flistxattr(fd, names.data(), names.size());
  }
  const Status listed = length >= 0 || errno == ENOTSUP ? Fine() : LastError();
  names.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  return listed;
}

Status ReadAttribute(int fd, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) {
      return LastError();
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return Fine();
    }
    if (errno != ERANGE) {  // ERANGE: it grew meanwhile
      return LastError();
    }
  }
}

// Whether the new file has the attribute with this value all the same:
// looked at where setting it failed (setting even the same label may need
// a right the user lacks).
bool HasValue(int fd, const char* name, const std::vector<char>& value) {
  std::vector<char> now;
  return ReadAttribute(fd, name, now).ok() && now == value;
}

}  // namespace

// By path only (O_PATH): enough to make, name and rename files in it, also
// where the user may write the folder but not read it.
Status OpenFolder(int base, const std::string& path, File& folder) {
  folder = File(openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder.open() ? Fine() : LastError();
}

// The kernel's vfat and exfat give every file the mount's mode, changed
// only in the bits that stand for the read-only attribute, and say the
// execute bits from the file's name (showexec).
bool KeepsNoModes(const File& file) {
  struct statfs info {};
  return fstatfs(Fd(file), &info) == 0 && (info.f_type == VfatMagic || info.f_type == ExfatMagic);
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

// statx reports the flag for a folder opened by path only, which the ioctl
// does not take; the ioctl is asked only where statx cannot say.
bool IsAppendOnly(const File& folder) {
  struct statx info {};
  if (statx(Fd(folder), "", AT_EMPTY_PATH, 0, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
    return (info.stx_attributes & STATX_ATTR_APPEND) != 0;
  }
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
    Status failed = LastError();
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      failed.failure = Failure::Unsupported;
    }
    return failed;
  }
  if (faccessat(AT_FDCWD, ProcPath(file).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    (void)file.Close();  // nothing was written through it, and it has no name to lose
    return Failed(Failure::Unsupported, messages::NoProcForUnnamedFile);
  }
  return Fine();
}

bool LinkUnnamedFile(const File& file, const File& folder, const std::string& name) {
  return linkat(AT_FDCWD, ProcPath(file).c_str(), Fd(folder), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void CopyExtendedAttributes(const File& from, const File& to, CarriedAttributes carried, Identity& given) {
  std::vector<char> names;
  if (Status listed = AttributeNames(Fd(from), names); !listed.ok()) {
    given.access_list = listed;  // whether it had any cannot be told
    given.label = listed;
    return;
  }
  std::vector<char> value;
  std::vector<const CarriedAttribute*> seen;  // the entries the old file has an attribute of
  for (std::size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    const CarriedAttribute* entry = EntryFor(name, carried);
    if (entry != nullptr) {
      seen.push_back(entry);
    }
    Status* part = entry == nullptr ? nullptr : &PartOf(entry->part, given);
    if (part == nullptr || !part->ok()) {
      continue;
    }
    if (Status read = ReadAttribute(Fd(from), name.data(), value); !read.ok()) {
      *part = read.code == ENODATA ? Fine() : read;  // ENODATA: removed meanwhile
    } else if (fsetxattr(Fd(to), name.data(), value.data(), value.size(), 0) != 0) {
      *part = LastError();
      if (bool* matches = MatchOf(entry->part, given); matches != nullptr) {
        *matches = HasValue(Fd(to), name.data(), value);
      }
    }
  }
  // One kept only as the old file has it, and which the old file lacks, is
  // taken from the new one. Looked up first: removing an attribute that is
  // not there still costs the file system a journalled change.
  for (const CarriedAttribute& entry : carried) {
    if (entry.only_as_old && !entry.prefix && std::find(seen.begin(), seen.end(), &entry) == seen.end() &&
        fgetxattr(Fd(to), entry.name, nullptr, 0) >= 0 && fremovexattr(Fd(to), entry.name) != 0) {
      PartOf(entry.part, given) = LastError();  // and it has one the old file lacks: no match
    }
  }
}

Status FlushFileSystem(const File& file) { return syncfs(Fd(file)) == 0 ? Fine() : LastError(); }

// What the power-cut test shows of each file system (docs/testing.md): ext4
// and XFS keep a file flushed while unnamed whole once it is named, and carry
// a rename in the folder's flush; Btrfs carries the rename but logs an
// unnamed file's data without its length. tmpfs keeps nothing over a power
// cut, so nothing is lost there either way. Any other file system (vfat,
// exfat, ntfs3, F2FS, FUSE, NFS) is not counted on for either.
// The test's findings: tests/powercut/behaviours.txt.
Behaviour BehaviourOf(const File& folder) {
  Behaviour behaviour;
  struct statfs info {};
  if (fstatfs(Fd(folder), &info) != 0) {
    return behaviour;
  }
  const auto type = static_cast<long>(info.f_type);
  behaviour.unnamed_flush_keeps_length = type == Ext4Magic || type == XfsMagic || type == TmpfsMagic;
  behaviour.folder_flush_carries_rename =
      type == Ext4Magic || type == XfsMagic || type == BtrfsMagic || type == TmpfsMagic;
  return behaviour;
}

// The blocks are allocated, the file's length and content stay as they are.
// A file system that cannot allocate ahead (FUSE, NFS, FAT) says so.
Room ReserveRoom(const File& file, std::uint64_t offset, std::uint64_t size) {
  Room room;
  room.offset = offset;
  int allocated = 0;
  do {
    allocated =
        fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size));
  } while (allocated != 0 && errno == EINTR);
  room.refusal = allocated == 0 ? Fine() : LastError();
  room.allocation = allocated == 0                          ? Room::Allocation::Allocated
                    : room.refusal.is(Failure::Unsupported) ? Room::Allocation::NotOffered
                                                            : Room::Allocation::Refused;
  // Where the file system cannot be asked, nothing is known of it.
  struct statfs system {};
  if (fstatfs(Fd(file), &system) == 0) {
    const auto type = static_cast<long>(system.f_type);
    room.copy_on_write = std::find(std::begin(CopyOnWriteMagic), std::end(CopyOnWriteMagic), type) !=
                         std::end(CopyOnWriteMagic);
  }
  LookUpFreeSpace(file, room);
  return room;
}

// A system that does not know the request (an emulator) does not tell.
Status DeviceSize(const File& file, std::uint64_t& size) {
  if (ioctl(Fd(file), BLKGETSIZE64, &size) == 0) {
    return Fine();
  }
  size = 0;
  return errno == ENOTTY || errno == EINVAL ? Fine() : LastError();
}

}  // namespace pairswap::posix
