#include "files/files.hpp"
#include "os/file.hpp"

namespace pairswap {

namespace {

Status TooLarge() { return Failed(Failure::TooLarge, messages::TooLargeReason); }

// A pipe, terminal or device read "in place" would be written back into
// itself: its writer would wait for a reader that is the tool itself.
Status NotRegular() { return Failed(Failure::Other, messages::NotRegularInPlace); }

Status ReadImage(const File& file, ImageBuffer& image, bool in_place) {
  FileInfo info;
  if (Status inspected = Inspect(file, info); !inspected.ok()) {
    return inspected;
  }
  if (info.kind == FileKind::Directory) {
    return DirectoryError();
  }
  if (in_place && info.kind != FileKind::Regular) {
    return NotRegular();
  }
  if (info.kind == FileKind::Regular && !FitsImage(info.size)) {
    return TooLarge();
  }
  std::size_t count = 0;
  if (Status read = ReadUpTo(file, image.data(), image.size(), count); !read.ok()) {
    return read;
  }
  if (count == image.size()) {
    // Full: only end of file now tells a fitting input from a longer one
    // (a pipe, a device, or a file that grew since it was opened).
    std::uint8_t extra = 0;
    if (Status probe = ReadUpTo(file, &extra, 1, count); !probe.ok()) {
      return probe;
    }
    if (count != 0) {
      return TooLarge();
    }
  }
  return Fine();
}

}  // namespace

Status LoadInputImage(const PathChar* path, ImageBuffer& image, bool in_place) {
  File file;
  if (Status opened = OpenForReading(path, file); !opened.ok()) {
    return opened;
  }
  const Status read = ReadImage(file, image, in_place);
  const Status closed = file.Close();
  return read.ok() ? closed : read;
}

}  // namespace pairswap
