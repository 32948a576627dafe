// The seam on POSIX systems. See platform.hpp.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "image/platform.hpp"

namespace pairswap {

namespace {

constexpr int MaxLinks = 40;  // as many as the kernel follows in one path
constexpr int StopSignals[] = {SIGHUP, SIGINT, SIGTERM};

int Descriptor(File file) { return static_cast<int>(file.handle); }

Status LastError() { return Failed(static_cast<std::uint32_t>(errno)); }

void Describe(const struct stat& status, FileInfo& info) {
  info.kind = S_ISREG(status.st_mode)   ? FileKind::Regular
              : S_ISDIR(status.st_mode) ? FileKind::Directory
                                        : FileKind::Device;
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.owner = status.st_uid;
  info.group = status.st_gid;
  info.mode = status.st_mode & 07777;
}

}  // namespace

// ----- process -----

// Past a file-size limit, a write must fail with EFBIG and be cleaned up, not
// kill the process halfway through a save.
void PrepareProcess() { signal(SIGXFSZ, SIG_IGN); }

void HoldConsoleOnFailure() {}

bool OwnsConsole() { return false; }

// ----- files -----

Status OpenForReading(const char* path, File& file) {
  file.handle = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return file.open() ? Fine() : LastError();
}

Status Inspect(File file, FileInfo& info) {
  struct stat status {};
  if (fstat(Descriptor(file), &status) != 0) {
    return LastError();
  }
  Describe(status, info);
  return Fine();
}

bool ExistsAsFile(const char* path) {
  struct stat status {};
  return stat(path, &status) == 0;
}

bool SameFile(const char* one, const char* other) {
  struct stat first {};
  struct stat second {};
  return stat(one, &first) == 0 && stat(other, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

Status ReadSome(File file, std::uint8_t* data, std::size_t size, std::size_t& done) {
  for (;;) {
    const ssize_t got = read(Descriptor(file), data, size);
    if (got >= 0) {
      done = static_cast<std::size_t>(got);
      return Fine();
    }
    if (errno != EINTR) {
      return LastError();
    }
  }
}

Status WriteSome(File file, const std::uint8_t* data, std::size_t size, std::size_t& done) {
  for (;;) {
    const ssize_t put = write(Descriptor(file), data, size);
    if (put > 0) {
      done = static_cast<std::size_t>(put);
      return Fine();
    }
    if (put == 0) {  // not expected from a file, but it must not spin
      return Failed(EIO);
    }
    if (errno != EINTR) {
      return LastError();
    }
  }
}

Status FlushFile(File file, FileKind kind) {
  if (fsync(Descriptor(file)) == 0) {
    return Fine();
  }
  // Character devices and FIFOs cannot be flushed, and say so.
  if (kind == FileKind::Device && (errno == EINVAL || errno == EROFS)) {
    return Fine();
  }
  return LastError();
}

Status TruncateFile(File file, std::uint64_t size) {
  return ftruncate(Descriptor(file), static_cast<off_t>(size)) == 0 ? Fine() : LastError();
}

Status CloseFile(File file) {
  // On Linux the descriptor is released even when close reports EINTR, so a
  // retry could close somebody else's file.
  return close(Descriptor(file)) == 0 ? Fine() : LastError();
}

// ----- replacing the output -----

namespace {

constexpr long ProcMagic = 0x9fa0;  // statfs f_type of /proc

struct PathParts {
  std::string folder;
  std::string name;
};

// The folder and the last name of `path`; a path that ends in a slash names
// the folder itself (".").
PathParts SplitPath(const std::string& path) {
  PathParts parts;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    parts.folder = ".";
    parts.name = path;
  } else {
    parts.folder = slash == 0 ? "/" : path.substr(0, slash);
    parts.name = path.substr(slash + 1);
  }
  if (parts.name.empty()) {
    parts.name.push_back('.');
  }
  return parts;
}

// A folder to work in: readable where possible, so that it can be flushed.
int OpenFolder(int base, const std::string& folder) {
  const int fd = openat(base, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) {
    return fd;
  }
  return openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// In a shared folder (sticky and writable by all, like /tmp), an entry that
// belongs to neither this user nor the folder's owner may have been planted
// there: its link is not followed and it is not written, as the kernel
// refuses shell redirections there.
bool Planted(const struct stat& folder, const struct stat& entry) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  const bool guarded = S_ISLNK(entry.st_mode) || S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode);
  return shared && guarded && entry.st_uid != geteuid() && entry.st_uid != folder.st_uid;
}

bool InProc(int folder) {
  struct statfs info {};
  return fstatfs(folder, &info) == 0 && info.f_type == ProcMagic;
}

// The existing output, open for writing: proof that the user may write it.
Status OpenExisting(int folder, const std::string& name, int flags, Output& output) {
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) {
    return LastError();
  }
  output.file.handle = fd;
  output.exists = true;
  return Fine();
}

// A link in /proc (/dev/stdout ends there) may stand for a pipe or socket
// that has no path: the kernel follows it, and the file it opens is written
// as it is.
Status OpenThroughProc(int folder, const std::string& name, Output& output) {
  if (Status opened = OpenExisting(folder, name, 0, output); !opened.ok()) {
    return opened;
  }
  output.direct = true;
  const Status inspected = Inspect(output.file, output.info);
  return output.info.kind == FileKind::Directory ? DirectoryError() : inspected;
}

Status FollowLinkAt(int folder, const std::string& name, std::string& path) {
  std::array<char, PATH_MAX> link{};
  const ssize_t length = readlinkat(folder, name.c_str(), link.data(), link.size());
  if (length < 0) {
    return LastError();
  }
  if (static_cast<std::size_t>(length) == link.size()) {
    return Failed(ENAMETOOLONG);
  }
  path.assign(link.data(), static_cast<std::size_t>(length));
  return Fine();
}

// Six letters for a temporary name; O_EXCL or linkat's EEXIST catch a clash.
std::string TempName(unsigned attempt) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(getpid()) << 32;
  seed = (seed + attempt) * 0x9E3779B97F4A7C15ULL;
  std::string name = ".pairswap-";
  for (int letter = 0; letter < 6; ++letter, seed >>= 6) {
    name += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._"[seed & 63];
  }
  return name;
}

constexpr unsigned TempTries = 100;

// Gives the new file a fresh name beside the output: `make` tries one name
// and fails with EEXIST where it is taken.
template <typename Make>
Status WithFreshName(TempFile& temp, const Make& make) {
  for (unsigned attempt = 0; attempt < TempTries; ++attempt) {
    temp.name = TempName(attempt);
    if (make(temp.name.c_str())) {
      temp.named = true;
      return Fine();
    }
    if (errno != EEXIST) {
      return LastError();
    }
  }
  return Failed(EEXIST);
}

// What a file system says when it cannot store an owner, a mode or an
// attribute at all (FAT, exFAT), or will not let this user set it.
bool NotStored(int error) {
  return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// Extended attributes of the old file that describe who may use it and how:
// its POSIX ACL, user attributes and security label. Best effort: a file
// system without them, or a label this user may not set, is no failure.
bool Carried(std::string_view name) {
  return name.starts_with("user.") || name == "system.posix_acl_access" || name == "security.selinux" ||
         name == "security.SMACK64";
}

void CopyAttributes(const Output& output, const TempFile& temp) {
  const int from = Descriptor(output.file);
  const int to = Descriptor(temp.file);
  std::vector<char> names(4096);
  ssize_t length = flistxattr(from, names.data(), names.size());
  if (length < 0 && errno == ERANGE) {
    names.resize(static_cast<std::size_t>(std::max<ssize_t>(flistxattr(from, nullptr, 0), 0)));
    length = flistxattr(from, names.data(), names.size());
  }
  bool had_acl = false;
  std::vector<char> value;
  for (ssize_t at = 0; at < length;) {
    const std::string_view name(names.data() + at);
    at += static_cast<ssize_t>(name.size()) + 1;
    had_acl = had_acl || name == "system.posix_acl_access";
    const ssize_t size = Carried(name) ? fgetxattr(from, name.data(), nullptr, 0) : -1;
    value.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
    if (size >= 0 && fgetxattr(from, name.data(), value.data(), value.size()) == size) {
      fsetxattr(to, name.data(), value.data(), value.size(), 0);
    }
  }
  if (!had_acl && length >= 0) {
    // A default ACL of the folder must not give the replaced file readers
    // that the old one did not have.
    fremovexattr(to, "system.posix_acl_access");
  }
}

}  // namespace

// Links are followed here, hop by hop, so that a linked output keeps its link
// and the file it points to is replaced. Each hop works against its folder's
// descriptor, so a long path works wherever the path itself is valid.
Status OpenOutput(const char* path, Output& output) {
  std::string current = path;
  int base = AT_FDCWD;
  for (int links = 0; links <= MaxLinks; ++links) {
    const auto [folder, name] = SplitPath(current);
    const int dir = OpenFolder(current.starts_with('/') ? AT_FDCWD : base, folder);
    const Status opened_folder = dir < 0 ? LastError() : Fine();
    if (base != AT_FDCWD) {
      close(base);
      base = AT_FDCWD;
    }
    if (!opened_folder.ok()) {
      return opened_folder;
    }
    output.directory.handle = dir;
    output.name = name;
    struct stat entry {};
    if (fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Fine() : LastError();
    }
    struct stat owner {};
    if (fstat(dir, &owner) != 0) {
      return LastError();
    }
    if (Planted(owner, entry)) {
      return Failed(EACCES);
    }
    if (S_ISDIR(entry.st_mode)) {
      return DirectoryError();
    }
    if (S_ISLNK(entry.st_mode)) {
      if (InProc(dir)) {
        return OpenThroughProc(dir, name, output);
      }
      if (Status followed = FollowLinkAt(dir, name, current); !followed.ok()) {
        return followed;
      }
      base = dir;  // a relative link starts from its own folder
      output.directory = File{};
      continue;
    }
    Describe(entry, output.info);
    output.direct = output.info.kind != FileKind::Regular;
    // O_NOFOLLOW: an entry swapped for a link since the look is refused.
    return OpenExisting(dir, name, O_NOFOLLOW, output);
  }
  if (base != AT_FDCWD) {
    close(base);
  }
  return Failed(ELOOP);
}

Status ReopenOutput(Output& output) {
  if (output.file.open()) {
    return Fine();
  }
  return OpenExisting(Descriptor(output.directory), output.name, O_NOFOLLOW, output);
}

void CloseOutput(Output& output) {
  for (File* file : {&output.file, &output.directory}) {
    if (file->open()) {
      close(Descriptor(*file));
      *file = File{};
    }
  }
}

// A new output is made with the mode every new file gets: 0666 less the
// umask, or what the folder's default ACL says. The replacement of an
// existing one starts private and gets the old file's mode at the end.
Status CreateTemp(const Output& output, bool named, TempFile& temp) {
  const int dir = Descriptor(output.directory);
  const mode_t mode = output.exists ? 0600 : 0666;
#ifdef O_TMPFILE
  if (!named) {
    temp.file.handle = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (temp.file.open()) {
      return Fine();
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return LastError();
    }
  }
#endif
  return WithFreshName(temp, [&](const char* name) {
    temp.file.handle = openat(dir, name, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    return temp.file.open();
  });
}

// Only a privileged user may give a file away; for anyone else, another
// owner's file is not replaced but written in place.
Status KeepOwner(const Output& output, const TempFile& temp) {
  struct stat made {};
  if (fstat(Descriptor(temp.file), &made) != 0) {
    return LastError();
  }
  const bool same_owner = made.st_uid == output.info.owner;
  if (same_owner && made.st_gid == output.info.group) {
    return Fine();
  }
  const uid_t owner = same_owner ? static_cast<uid_t>(-1) : output.info.owner;
  return fchown(Descriptor(temp.file), owner, output.info.group) == 0 ? Fine() : LastError();
}

Status CarryOver(const Output& output, const TempFile& temp) {
  CopyAttributes(output, temp);
  if (fchmod(Descriptor(temp.file), output.info.mode) == 0 || NotStored(errno)) {
    return Fine();
  }
  return LastError();
}

// An unnamed file is named through /proc/self/fd, so a second descriptor
// keeps it reachable once the one it was written through is closed.
Status CloseTemp(TempFile& temp) {
  if (!temp.named) {
    temp.keep.handle = fcntl(Descriptor(temp.file), F_DUPFD_CLOEXEC, 0);
    if (!temp.keep.open()) {
      return LastError();
    }
  }
  const Status closed = CloseFile(temp.file);
  temp.file = File{};
  return closed;
}

Status NameTemp(const Output& output, TempFile& temp) {
  if (temp.named) {
    return Fine();
  }
  const std::string handle = "/proc/self/fd/" + std::to_string(Descriptor(temp.keep));
  return WithFreshName(temp, [&](const char* name) {
    return linkat(AT_FDCWD, handle.c_str(), Descriptor(output.directory), name, AT_SYMLINK_FOLLOW) == 0;
  });
}

// Holding the old file open past the rename would make its last close pay
// for freeing it, at several times what the rename pays.
Status CommitTemp(Output& output, TempFile& temp) {
  if (output.file.open()) {
    close(Descriptor(output.file));
    output.file = File{};
  }
  const int dir = Descriptor(output.directory);
  if (renameat(dir, temp.name.c_str(), dir, output.name.c_str()) != 0) {
    return LastError();
  }
  temp.named = false;  // the name is the output's now
  return Fine();
}

// Removing a file this run just made in a folder it could write to does not
// fail in practice; the failure that led here is the one to report.
void DiscardTemp(const Output& output, TempFile& temp) {
  if (temp.named) {
    unlinkat(Descriptor(output.directory), temp.name.c_str(), 0);
    temp.named = false;
  }
  for (File* file : {&temp.file, &temp.keep}) {
    if (file->open()) {
      close(Descriptor(*file));
      *file = File{};
    }
  }
}

// A folder opened without read access, or a file system that cannot flush a
// folder, cannot be made more durable than it is.
Status FlushDirectory(const Output& output) {
  if (fsync(Descriptor(output.directory)) == 0) {
    return Fine();
  }
  if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS || errno == EBADF) {
    return Fine();
  }
  return LastError();
}

bool AllowsInPlace(SaveStep step, const Status& status) {
  const std::uint32_t code = status.code;
  switch (step) {
    case SaveStep::Create:
      return code == EACCES || code == EPERM;
    case SaveStep::Owner:
      return code == EINVAL || NotStored(static_cast<int>(code));
    case SaveStep::Rename:
      return code == EACCES || code == EPERM || code == EBUSY || code == EXDEV;
    default:
      return false;
  }
}

bool NeedsNamedTemp(SaveStep step, const Status& status) {
  return step == SaveStep::Link && status.code == ENOENT;
}

// sigprocmask, sigpending and sigaction fail only on invalid arguments, which
// these fixed sets and signal numbers are not; their results are not checked.
StopGuard::StopGuard() {
  sigemptyset(&held_);
  for (const int signal : StopSignals) {
    sigaddset(&held_, signal);
  }
  sigprocmask(SIG_BLOCK, &held_, &previous_);
}

// A signal that came meanwhile is delivered now and ends the process.
StopGuard::~StopGuard() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

// Only a signal that will end the process counts: not one the tool was
// started with ignored (nohup) or blocked.
bool StopGuard::Interrupted() const {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (const int signal : StopSignals) {
    if (sigismember(&pending, signal) == 1 && sigismember(&previous_, signal) == 0) {
      struct sigaction action {};
      sigaction(signal, nullptr, &action);
      if (action.sa_handler != SIG_IGN) {  // pending while ignored: dropped on release
        return true;
      }
    }
  }
  return false;
}

void StopGuard::Dismiss() const {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const struct timespec now {};
  for (const int signal : StopSignals) {
    if (sigismember(&pending, signal) == 1 && sigismember(&previous_, signal) == 0) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      sigtimedwait(&one, nullptr, &now);
    }
  }
}

// ----- errors -----

Status DirectoryError() { return Failed(EISDIR); }
Status OutOfMemory() { return Failed(ENOMEM); }
Status InterruptedError() { return Failed(EINTR); }
bool IsMissing(const Status& status) { return status.code == ENOENT; }

std::string ErrorText(const Status& status) {
  return status.text != nullptr ? status.text : std::strerror(static_cast<int>(status.code));
}

std::string Widen(const char* ascii) { return ascii; }

void WriteError(const std::string& message) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(message.data());
  std::size_t done = 0;
  std::size_t put = 0;
  while (done < message.size() &&
         WriteSome(File{STDERR_FILENO}, data + done, message.size() - done, put).ok()) {
    done += put;
  }
}

}  // namespace pairswap
