// The seam on POSIX systems. See platform.hpp.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "image/platform.hpp"

namespace pairswap {

namespace {

constexpr int MaxLinks = 40;  // as many as the kernel follows in one path
constexpr const char* TempName = ".pairswap-XXXXXX";
constexpr int StopSignals[] = {SIGHUP, SIGINT, SIGTERM};

int Descriptor(File file) { return static_cast<int>(file.handle); }

Status LastError() { return Failed(static_cast<std::uint32_t>(errno)); }

// Replaces `path`, the name of a symbolic link, by the path it points to.
Status FollowLink(std::string& path) {
  std::array<char, PATH_MAX> link{};
  const ssize_t length = readlink(path.c_str(), link.data(), link.size());
  if (length < 0) {
    // Not a link after all: the open's ELOOP came from the directories.
    return errno == EINVAL ? Failed(ELOOP) : LastError();
  }
  if (static_cast<std::size_t>(length) == link.size()) {
    return Failed(ENAMETOOLONG);
  }
  const std::string_view pointee(link.data(), static_cast<std::size_t>(length));
  if (pointee.starts_with('/')) {
    path = pointee;
  } else {
    path.erase(path.rfind('/') + 1);  // npos + 1 == 0: the link is in "."
    path += pointee;
  }
  return Fine();
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// ----- process -----

// Past a file-size limit, a write must fail with EFBIG and be cleaned up, not
// kill the process halfway through a save.
void PrepareProcess() { signal(SIGXFSZ, SIG_IGN); }

void HoldConsoleOnFailure() {}

// ----- files -----

Status OpenForReading(const char* path, File& file) {
  file.handle = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  return file.open() ? Fine() : LastError();
}

Status OpenForWriting(const char* path, File& file) {
  file.handle = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  return file.open() ? Fine() : LastError();
}

Status Inspect(File file, FileInfo& info) {
  struct stat status {};
  if (fstat(Descriptor(file), &status) != 0) {
    return LastError();
  }
  info.kind = S_ISREG(status.st_mode)   ? FileKind::Regular
              : S_ISDIR(status.st_mode) ? FileKind::Directory
                                        : FileKind::Device;
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.owner = status.st_uid;
  info.group = status.st_gid;
  info.mode = status.st_mode & 07777;
  return Fine();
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

// The output is opened for writing (not truncated) to learn that the user
// may write it: a read-only file is refused here rather than renamed over.
// Links are followed by hand, so the link stays and its target is replaced.
Status InspectOutput(const char* path, Output& output) {
  output.target = path;
  for (int links = 0; links <= MaxLinks; ++links) {
    const int fd = open(output.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0) {
      const File file{fd};
      output.exists = true;
      const Status inspected = Inspect(file, output.info);
      if (inspected.ok() && output.info.kind == FileKind::Device) {
        output.device = file;
        return Fine();
      }
      const Status closed = CloseFile(file);
      return inspected.ok() ? closed : inspected;
    }
    if (errno == ENOENT) {
      return Fine();
    }
    if (errno != ELOOP) {
      return LastError();
    }
    if (Status followed = FollowLink(output.target); !followed.ok()) {
      return followed;
    }
  }
  return Failed(ELOOP);
}

Status CreateTempBeside(const std::string& target, std::string& temp, File& file) {
  temp = target.substr(0, target.rfind('/') + 1) + TempName;
  file.handle = mkostemp(temp.data(), O_CLOEXEC);
  return file.open() ? Fine() : LastError();
}

// Only a privileged user may give a file away; anyone else ends up owning the
// new file, as with any editor's save.
Status CarryOver(File file, const FileInfo* old) {
  if (old == nullptr) {
    return fchmod(Descriptor(file), NewFileMode()) == 0 ? Fine() : LastError();
  }
  if (fchown(Descriptor(file), old->owner, old->group) != 0 && errno != EPERM) {
    return LastError();
  }
  return fchmod(Descriptor(file), old->mode) == 0 ? Fine() : LastError();
}

Status CommitTemp(const std::string& temp, const Output& output) {
  if (rename(temp.c_str(), output.target.c_str()) == 0) {
    return Fine();
  }
  const Status failed = LastError();
  RemoveFile(temp);
  return failed;
}

// Removing a file this run just made in a directory it could write to does
// not fail in practice; the failure that led here is the one to report.
void RemoveFile(const std::string& path) { unlink(path.c_str()); }

bool DirectoryRefused(const Status& status) { return status.code == EACCES || status.code == EPERM; }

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

// ----- errors -----

Status DirectoryError() { return Failed(EISDIR); }
Status OutOfMemory() { return Failed(ENOMEM); }
Status InterruptedError() { return Failed(EINTR); }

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
