// Saving never puts the user's old file at risk. A regular output (or one that
// does not exist yet) is replaced the way careful editors do it: the image is
// written to a new temporary file beside the output, flushed to disk, given
// the old file's owner and permission bits, and renamed over the output in one
// step. Until that rename the old file is untouched; after it, the new one is
// complete. Any failure removes the temporary file, and stop signals are held
// back meanwhile (SignalGuard), so no temporary file outlives the run.
//
// Symbolic links are followed first, so a linked output keeps its link and
// the file it points to is replaced. The output must be one the user may open
// for writing: a read-only file is refused, not renamed over. Where the
// directory will not take a new entry but the file itself is writable, the
// file is overwritten in place, the only way left. Devices and FIFOs are
// written directly.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "image/file_io.hpp"
#include "image/image.hpp"
#include "image/signal_guard.hpp"

namespace pairswap {

namespace {

constexpr int MaxLinks = 40;  // as many as the kernel follows in one path
constexpr const char* TempName = ".pairswap-XXXXXX";

// Replaces `path`, the name of a symbolic link, by the path it points to.
Status FollowLink(std::string& path) {
  std::array<char, PATH_MAX> link{};
  const ssize_t length = readlink(path.c_str(), link.data(), link.size());
  if (length < 0) {
    // Not a link after all: the open's ELOOP came from the directories.
    return Failed(errno == EINVAL ? ELOOP : errno);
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

// Opens for writing the existing file that `path` finally names, links
// followed; `target` receives that final path. When nothing exists there,
// `fd` is -1 and the status fine: the output is a new file at `target`.
Status OpenTarget(const char* path, std::string& target, int& fd) {
  target = path;
  for (int links = 0; links <= MaxLinks; ++links) {
    fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd >= 0 || errno == ENOENT) {
      return Fine();
    }
    if (errno != ELOOP) {
      return Failed(errno);
    }
    if (Status followed = FollowLink(target); !followed.ok()) {
      return followed;
    }
  }
  return Failed(ELOOP);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the new file the replaced file's owner and mode, or for a new output
// the mode any newly created file gets. Only a privileged user may give a file
// away; anyone else ends up owning the new file, as with any editor's save.
Status TakeOver(int fd, const struct stat* old) {
  if (old == nullptr) {
    return fchmod(fd, NewFileMode()) == 0 ? Fine() : Failed(errno);
  }
  if (fchown(fd, old->st_uid, old->st_gid) != 0 && errno != EPERM) {
    return Failed(errno);
  }
  return fchmod(fd, old->st_mode & 07777) == 0 ? Fine() : Failed(errno);
}

// Writes the image to a temporary file beside `target` and renames it over
// `target`. `old` describes the file being replaced, or is null.
Status ReplaceFile(const std::string& target, const struct stat* old, const ImageBuffer& image) {
  const SignalGuard guard;
  std::string temp = target.substr(0, target.rfind('/') + 1) + TempName;
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return Failed(errno);
  }
  Status result = WriteAll(fd, image.data(), image.size());
  if (result.ok()) {
    result = TakeOver(fd, old);
  }
  if (result.ok() && fsync(fd) != 0) {
    result = Failed(errno);
  }
  if (const Status closed = CloseFile(fd); result.ok()) {
    result = closed;
  }
  if (result.ok() && guard.Interrupted()) {
    result = Failed(EINTR);  // the stop wins: the old file stays
  }
  if (result.ok() && rename(temp.c_str(), target.c_str()) != 0) {
    result = Failed(errno);
  }
  if (!result.ok()) {
    // Removing a file this run just made in a directory it could write to
    // does not fail in practice; the first failure is the one to report.
    unlink(temp.c_str());
  }
  return result;
}

// The directory refused a new entry, but the file is writable: overwrite it.
Status OverwriteInPlace(int fd, const ImageBuffer& image) {
  const SignalGuard guard;  // half an image is worse than a late stop
  if (Status written = WriteAll(fd, image.data(), image.size()); !written.ok()) {
    return written;
  }
  if (ftruncate(fd, static_cast<off_t>(image.size())) != 0 || fsync(fd) != 0) {
    return Failed(errno);
  }
  return Fine();
}

Status WriteDevice(int fd, const ImageBuffer& image) {
  if (Status written = WriteAll(fd, image.data(), image.size()); !written.ok()) {
    return written;
  }
  // Character devices and FIFOs cannot be flushed, and say so.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    return Failed(errno);
  }
  return Fine();
}

Status SaveExisting(int fd, const std::string& target, const ImageBuffer& image) {
  struct stat old {};
  if (fstat(fd, &old) != 0) {
    return Failed(errno);
  }
  if (!S_ISREG(old.st_mode)) {
    return WriteDevice(fd, image);
  }
  Status result = ReplaceFile(target, &old, image);
  if (result.error == EACCES || result.error == EPERM) {
    result = OverwriteInPlace(fd, image);
  }
  return result;
}

}  // namespace

Status SaveOutputImage(const char* path, const ImageBuffer& image) {
  std::string target;
  int fd = -1;
  if (Status opened = OpenTarget(path, target, fd); !opened.ok()) {
    return opened;
  }
  if (fd < 0) {
    return ReplaceFile(target, nullptr, image);
  }
  const Status saved = SaveExisting(fd, target, image);
  const Status closed = CloseFile(fd);
  return saved.ok() ? closed : saved;
}

}  // namespace pairswap
