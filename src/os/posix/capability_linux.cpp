// What Linux offers the save beyond plain POSIX: folders opened by path only,
// unnamed new files (O_TMPFILE) named through /proc, /proc's own links,
// extended attributes, and syncfs.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
constexpr long Ext4Magic = 0xef53;  // ext2 and ext3 too: MountedAs tells them apart
constexpr long XfsMagic = 0x58465342;
constexpr long BtrfsMagic = 0x9123683e;
constexpr long TmpfsMagic = 0x01021994;
constexpr long ZfsMagic = 0x2fc12fc1;
constexpr long BcachefsMagic = 0xca451a4e;
constexpr long VfatMagic = 0x4d44;  // msdos and vfat
constexpr long ExfatMagic = 0x2011bab0;

// Where every overwritten block takes a new one.
constexpr long CopyOnWriteMagic[] = {BtrfsMagic, ZfsMagic, BcachefsMagic};

// An entry that names extended attributes (those of the mode name Windows'
// file attributes).
bool NamesExtendedAttributes(const CarriedAttribute& entry) {
  return entry.part != CarriedAttribute::Part::Mode;
}

// The entry of `carried` that names the extended attribute `name`, or none.
const CarriedAttribute* EntryFor(std::string_view name, CarriedAttributes carried) {
  for (const CarriedAttribute& entry : carried) {
    if (!NamesExtendedAttributes(entry)) {
      continue;
    }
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
    case CarriedAttribute::Part::Mode:
    case CarriedAttribute::Part::UserAttributes:
      break;
  }
  return nullptr;
}

// An attribute of `part` that could not be given is, or is not, on the new
// file all the same: the part matches while each of its refused attributes
// does (`first`: the part's first failure).
void NoteMatch(CarriedAttribute::Part part, bool same, bool first, Identity& given) {
  if (bool* matches = MatchOf(part, given); matches != nullptr) {
    *matches = same && (first || *matches);
  }
}

Status& PartOf(CarriedAttribute::Part part, Identity& given) {
  switch (part) {
    case CarriedAttribute::Part::Mode:
      return given.mode;
    case CarriedAttribute::Part::AccessList:
      return given.access_list;
    case CarriedAttribute::Part::Label:
      return given.label;
    case CarriedAttribute::Part::UserAttributes:
      break;
  }
  return given.user_attributes;
}

// ERANGE: a list or value longer than `into` (it grew between asking its
// size and reading it, or was longer than the first guess): its size is
// asked, and it is read again. `into` holds the first guess (empty: its size
// is asked first), and then what was read. `read(data, size)` is flistxattr
// or fgetxattr, where size 0 asks the size.
template <typename Read>
Status AskedAgainIfGrown(std::vector<char>& into, const Read& read) {
  ssize_t got = into.empty() ? 0 : read(into.data(), into.size());
  bool ask = into.empty() || (got < 0 && errno == ERANGE);
  while (ask) {
    got = read(nullptr, 0);
    if (got <= 0) {
      break;  // a failure, or nothing to read
    }
    into.resize(static_cast<std::size_t>(got));
    got = read(into.data(), into.size());
    ask = got < 0 && errno == ERANGE;
  }
  const Status result = got < 0 ? LastError() : Fine();
  into.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  return result;
}

// A file system without extended attributes (flistxattr ENOTSUP) has none
// to give: the list is empty.
bool NoExtendedAttributes(const Status& listed) { return listed.code == ENOTSUP; }

// An attribute that is not there (ENODATA): one removed between listing and
// reading it has nothing to carry; one the new file lacks, nothing to remove.
bool NoAttribute(const Status& looked) { return looked.code == ENODATA; }

// The names of the old file's extended attributes, first guessed to fit in
// a page.
Status AttributeNames(int fd, std::vector<char>& names) {
  names.resize(4096);
  const Status listed =
      AskedAgainIfGrown(names, [fd](char* data, std::size_t size) { return flistxattr(fd, data, size); });
  if (NoExtendedAttributes(listed)) {
    names.clear();
    return Fine();
  }
  return listed;
}

Status ReadAttribute(int fd, const char* name, std::vector<char>& value) {
  value.clear();  // its size asked first
  return AskedAgainIfGrown(
      value, [fd, name](char* data, std::size_t size) { return fgetxattr(fd, name, data, size); });
}

// The type of the mount whose line `entry` of /proc/self/mountinfo is, where
// it is the mount of `device` (MAJOR:MINOR); empty otherwise. A line:
// ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
std::string_view TypeOfMount(std::string_view entry, std::string_view device) {
  const std::size_t first = entry.find(' ');
  const std::size_t from = first == std::string_view::npos ? first : entry.find(' ', first + 1);
  const std::size_t separator = entry.find(" - ");
  if (from == std::string_view::npos || separator == std::string_view::npos ||
      !entry.substr(from + 1).starts_with(device) || entry.substr(from + 1 + device.size(), 1) != " ") {
    return {};
  }
  const std::string_view type = entry.substr(separator + 3);
  return type.substr(0, type.find(' '));
}

// The type the mount that holds `folder` was made as, from its line of
// /proc/self/mountinfo, read in pieces into the stack (no memory is asked
// for); empty where that cannot be read (no /proc), no line is the folder's,
// or its line is longer than a piece.
std::string MountedAs(const File& folder) {
  struct stat here {};
  File info;
  if (fstat(Fd(folder), &here) != 0 || !OpenForReading("/proc/self/mountinfo", info).ok()) {
    return {};
  }
  const std::string device = std::to_string(major(here.st_dev)) + ':' + std::to_string(minor(here.st_dev));
  std::array<char, 16384> piece{};
  std::size_t held = 0;  // the start of a line whose end is not read yet
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(info, reinterpret_cast<std::uint8_t*>(piece.data() + held), piece.size() - held, got)
             .ok()) {
      return {};
    }
    const std::string_view text(piece.data(), held + got);
    std::size_t line = 0;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', line)) {
      if (const std::string_view type = TypeOfMount(text.substr(line, end - line), device); !type.empty()) {
        return std::string(type);
      }
      line = end + 1;
    }
    if (got == 0) {
      return std::string(TypeOfMount(text.substr(line), device));
    }
    held = text.size() - line;
    if (held == piece.size()) {
      return {};
    }
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(line), text.end(), piece.begin());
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

namespace {

// The link in /proc/self/fd that an unnamed file is named through: where
// /proc is not there (a bare container or chroot), an unnamed file cannot be
// named, which is said as Unsupported.
bool ProcLinkThere(const File& file) {
  return faccessat(AT_FDCWD, ProcPath(file).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// The file is named later through /proc/self/fd: where /proc is not there
// (a bare container or chroot) a named file is made from the start.
Status MakeUnnamedFile(const File& folder, mode_t mode, File& file) {
  file = File(openat(Fd(folder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!file.open()) {
    return LastErrorAt(Call::OpenUnnamed);  // not offered by the kernel or the file system (FUSE, FAT, NFS)
  }
  if (!ProcLinkThere(file)) {
    CloseThrownAway(file);  // nothing was written through it, and it has no name to lose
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
    if (entry == nullptr) {
      continue;
    }
    Status result;
    if (Status read = ReadAttribute(Fd(from), name.data(), value); !read.ok()) {
      result = NoAttribute(read) ? Fine() : read;
    } else if (fsetxattr(Fd(to), name.data(), value.data(), value.size(), 0) != 0) {
      result = LastErrorAt(Call::SetAttribute);
      NoteMatch(entry->part, HasValue(Fd(to), name.data(), value), PartOf(entry->part, given).ok(), given);
    }
    // Every attribute is tried; a part says the first failure it met.
    if (Status& part = PartOf(entry->part, given); part.ok()) {
      part = result;
    }
  }
  // One the file system lists nowhere is asked for by name; where the old
  // file has none, or the file system knows no such name, there is none.
  for (const CarriedAttribute& entry : carried) {
    if (!entry.unlisted || entry.prefix || !NamesExtendedAttributes(entry) ||
        std::find(seen.begin(), seen.end(), &entry) != seen.end()) {
      continue;
    }
    Status result;
    if (Status read = ReadAttribute(Fd(from), entry.name, value); !read.ok()) {
      result = NoAttribute(read) || NoExtendedAttributes(read) ? Fine() : read;
    } else if (fsetxattr(Fd(to), entry.name, value.data(), value.size(), 0) != 0) {
      result = LastErrorAt(Call::SetAttribute);
      NoteMatch(entry.part, HasValue(Fd(to), entry.name, value), PartOf(entry.part, given).ok(), given);
    } else {
      seen.push_back(&entry);
    }
    if (Status& part = PartOf(entry.part, given); part.ok()) {
      part = result;
    }
  }
  // One kept only as the old file has it, and which the old file lacks, is
  // taken from the new one. Looked up first: removing an attribute that is
  // not there still costs the file system a journalled change.
  for (const CarriedAttribute& entry : carried) {
    if (!entry.only_as_old || entry.prefix || !NamesExtendedAttributes(entry) ||
        std::find(seen.begin(), seen.end(), &entry) != seen.end()) {
      continue;
    }
    Status& part = PartOf(entry.part, given);
    if (fgetxattr(Fd(to), entry.name, nullptr, 0) < 0) {
      const Status looked = LastError();
      // None there, or no attributes at all on its file system (the
      // kernel's vfat and exfat): nothing to remove.
      part = part.ok() && !NoAttribute(looked) && !NoExtendedAttributes(looked) ? looked : part;
    } else if (fremovexattr(Fd(to), entry.name) != 0) {
      // It has one the old file lacks: no match.
      NoteMatch(entry.part, false, part.ok(), given);
      part = part.ok() ? LastErrorAt(Call::SetAttribute) : part;
    }
  }
}

Status FlushFileSystem(const File& file) { return syncfs(Fd(file)) == 0 ? Fine() : LastError(); }

// What the power-cut test shows of each file system (docs/testing.md): ext4
// and XFS keep a file flushed while unnamed whole once it is named, and carry
// a rename in the folder's flush; Btrfs carries the rename but logs an
// unnamed file's data without its length. tmpfs keeps nothing over a power
// cut, so nothing is lost there either way. Any other file system (vfat,
// exfat, ntfs3, F2FS, FUSE, NFS) is not counted on for either, and nor are
// ext2 and ext3, which share ext4's magic number: only a mount made as ext4
// counts as ext4. The test's findings: tests/powercut/behaviours.txt.
Behaviour BehaviourOf(const File& folder) {
  Behaviour behaviour;
  struct statfs info {};
  if (fstatfs(Fd(folder), &info) != 0) {
    return behaviour;
  }
  const auto type = static_cast<long>(info.f_type);
  if (type == Ext4Magic && MountedAs(folder) != "ext4") {
    return behaviour;
  }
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
  const int allocated = AgainIfInterrupted([&] {
    return fallocate(Fd(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size));
  });
  room.refusal = allocated == 0 ? Fine() : LastErrorAt(Call::Allocate);
  room.allocation = allocated == 0                          ? Room::Allocation::Allocated
                    : room.refusal.is(Failure::Unsupported) ? Room::Allocation::NotOffered
                                                            : Room::Allocation::Refused;
  // Where the file system cannot be asked its type, it may copy on write.
  struct statfs system {};
  const auto type = fstatfs(Fd(file), &system) == 0 ? static_cast<long>(system.f_type) : 0;
  room.copy_on_write = type == 0 || std::find(std::begin(CopyOnWriteMagic), std::end(CopyOnWriteMagic),
                                              type) != std::end(CopyOnWriteMagic);
  LookUpFreeSpace(file, room);
  return room;
}

// A system that does not know the request (an emulator) does not tell.
Status DeviceSize(const File& file, std::uint64_t& size) {
  if (ioctl(Fd(file), BLKGETSIZE64, &size) == 0) {
    return Fine();
  }
  size = 0;
  return SizeNotTold(errno) ? Fine() : LastError();
}

}  // namespace pairswap::posix
