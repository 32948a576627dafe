#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "image/file_io.hpp"
#include "image/image.hpp"

namespace pairswap {

namespace {

constexpr const char* TooLarge = "larger than 524288 bytes";
static_assert(ImageSize == 524288, "TooLarge names the image size");

Status ReadImage(int fd, ImageBuffer& image) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return Failed(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return Failed(EISDIR);
  }
  if (S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(ImageSize)) {
    return Failed(TooLarge);
  }
  std::size_t count = 0;
  if (Status read = ReadUpTo(fd, image.data(), image.size(), count); !read.ok()) {
    return read;
  }
  if (count == image.size()) {
    // Full: only end of file now tells a fitting input from a longer one
    // (a pipe, a device, or a file that grew since it was opened).
    std::uint8_t extra = 0;
    if (Status probe = ReadUpTo(fd, &extra, 1, count); !probe.ok()) {
      return probe;
    }
    if (count != 0) {
      return Failed(TooLarge);
    }
  }
  return Fine();
}

}  // namespace

Status LoadInputImage(const char* path, ImageBuffer& image) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return Failed(errno);
  }
  const Status read = ReadImage(fd, image);
  const Status closed = CloseFile(fd);
  return read.ok() ? closed : read;
}

}  // namespace pairswap
