// An open file, owned: a descriptor on POSIX, a HANDLE on Windows. Whoever
// holds a File closes it; nothing is reset or closed by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/path.hpp"
#include "os/status.hpp"

namespace pairswap {

using ByteSpan = std::span<const std::uint8_t>;

class File {
 public:
  using Native = std::intptr_t;  // a descriptor, or a HANDLE's value
  static constexpr Native None = -1;

  File() = default;
  explicit File(Native native) : native_(native) {}
  File(File&& other) noexcept : native_(other.native_) { other.native_ = None; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes a file still open, where nothing written through it is at stake
  // (CloseThrownAway).
  ~File();

  [[nodiscard]] bool open() const { return native_ != None; }
  [[nodiscard]] Native native() const { return native_; }
  // Closes the file and says whether that worked: a write that was lost may
  // be reported only here. The file is closed either way.
  Status Close();
  // Lets go of the file without closing it, for one the process does not own
  // (standard error).
  Native Release() {
    const Native native = native_;
    native_ = None;
    return native;
  }

 private:
  Native native_ = None;
};

// The close of a file thrown away, or opened only to look: nothing written
// through it is kept, so how the close went is not reported (system.hpp).
inline void CloseThrownAway(File& file) { (void)file.Close(); }

enum class FileKind {
  Regular,
  Directory,
  Special,  // anything else that can be opened: a device, FIFO, pipe, socket or console
};

struct FileInfo {
  FileKind kind = FileKind::Regular;
  std::uint64_t size = 0;
};

// Opens an existing file for reading; others may keep reading it.
Status OpenForReading(const PathChar* path, File& file);
Status Inspect(const File& file, FileInfo& info);
// One read or write call; interrupted calls are retried. `done` is 0 at the
// end of the input.
Status ReadSome(const File& file, std::uint8_t* data, std::size_t size, std::size_t& done);
Status WriteSome(const File& file, const std::uint8_t* data, std::size_t size, std::size_t& done);

// Whole transfers on top of those: loops that survive short reads and
// writes. ReadUpTo stops at `size` bytes or the end of the file, and gives
// the count read, also on failure; WriteAll may give the count written.
Status ReadUpTo(const File& file, std::uint8_t* data, std::size_t size, std::size_t& count);
Status WriteAll(const File& file, ByteSpan bytes);
Status WriteAll(const File& file, ByteSpan bytes, std::size_t& done);

}  // namespace pairswap
