// Writing into the output itself on Windows: a regular file opened for
// writing, or a device, pipe or console found open. Room is allocated
// without changing the file's content, length or attributes, and whether
// the file is sparse or compressed is said with it; the write neither
// flushes nor closes; each of those is a step of its own.
#include <algorithm>
#include <string_view>

#include "os/windows/long_path_windows.hpp"
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// A file that already holds `size` bytes, allocated or as its length, is
// said as allocated without asking: an allocation smaller than its length
// would cut it (whether it is sparse or compressed is said beside).
bool AlreadyHoldsRoom(const FILE_STANDARD_INFO& standard, std::uint64_t size) {
  return static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) >= size ||
         static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) >= size;
}

// Room for `size` bytes in the open regular file `file`, allocated before a
// byte of it changes, as fallocate does with FALLOC_FL_KEEP_SIZE.
Status AllocateRoom(const File& file, std::uint64_t size) {
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(Native(file), FileStandardInfo, &standard, sizeof standard) == 0) {
    return LastError();
  }
  if (AlreadyHoldsRoom(standard, size)) {
    return Fine();
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(Native(file), FileAllocationInfo, &allocation, sizeof allocation) != 0
             ? Fine()
             : LastError();
}

// A pipe takes the image in pieces no larger than a pipe's usual buffer:
// where its reader lets go part-way, the pieces before say how much it got.
constexpr std::size_t PipePiece = std::size_t{64} << 10;

Status WriteInPieces(const File& file, ByteSpan image, std::size_t& reached) {
  reached = 0;
  while (reached < image.size()) {
    std::size_t put = 0;
    const Status written =
        WriteAll(file, image.subspan(reached, std::min(PipePiece, image.size() - reached)), put);
    reached += put;
    if (!written.ok()) {
      return written;
    }
  }
  return Fine();
}

// A pipe or console passes on what is written, and the null device
// (\\.\NUL, where every path named NUL leads) keeps none of it: nothing is
// theirs to flush. On a pipe the call would wait until the reader has read
// everything; on the null device Wine refuses it as access denied.
bool FlushApplies(const Found& found) {
  constexpr std::wstring_view Null = L"\\\\.\\NUL";
  return found.kind != OutputKind::Pipe &&
         !(found.kind == OutputKind::Storage && found.path.size() == Null.size() &&
           CompareStringOrdinal(found.path.c_str(), static_cast<int>(Null.size()), Null.data(),
                                static_cast<int>(Null.size()), TRUE) == CSTR_EQUAL);
}

}  // namespace

// A regular file is opened for writing only when it is really written; a
// device, pipe or console was found open.
Status WindowsOutput::OpenInPlace(std::unique_ptr<InPlace>& opened) {
  if (found_.kind != OutputKind::Regular) {
    opened = std::make_unique<WindowsInPlace>(found_, std::move(found_.stream));
    return Fine();
  }
  File stream = Own(CreateFileW(found_.path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!stream.open()) {
    return LastError();
  }
  opened = std::make_unique<WindowsInPlace>(found_, std::move(stream));
  return Fine();
}

Room WindowsInPlace::LookUpRoom(std::uint64_t size) {
  Room room;
  if (found_.kind != OutputKind::Regular) {
    return room;
  }
  FILE_BASIC_INFO basic{};
  room.refusal = GetFileInformationByHandleEx(Native(stream_), FileBasicInfo, &basic, sizeof basic) != 0
                     ? AllocateRoom(stream_, size)
                     : LastError();
  room.sparse = (basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  room.compressed = (basic.FileAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
  room.allocation = room.refusal.ok()                       ? Room::Allocation::Allocated
                    : room.refusal.is(Failure::Unsupported) ? Room::Allocation::NotOffered
                                                            : Room::Allocation::Refused;
  ULARGE_INTEGER free{};
  if (GetDiskFreeSpaceExW(FolderPath(found_.path).c_str(), &free, nullptr, nullptr) != 0) {
    room.free_known = true;
    room.free = free.QuadPart;
  }
  return room;
}

// A regular file is cut to the image's length; anything else takes the
// image where it stands.
Status WindowsInPlace::Write(ByteSpan image, std::size_t& reached) {
  const Status written = found_.kind == OutputKind::Pipe ? WriteInPieces(stream_, image, reached)
                                                         : WriteAll(stream_, image, reached);
  if (written.ok() && found_.kind == OutputKind::Regular && SetEndOfFile(Native(stream_)) == 0) {
    return LastError();
  }
  return written;
}

Status WindowsInPlace::Flush() {
  if (!FlushApplies(found_)) {
    return Failed(Failure::Unsupported, messages::NothingToFlush);
  }
  return FlushFileBuffers(Native(stream_)) != 0 ? Fine() : LastError();
}

}  // namespace pairswap::windows
