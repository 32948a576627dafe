// The new file of a replacement on Windows, owned: its handle, its name, its
// mark for deletion and where it stands, in one place. Windows makes no file
// without a name, so it is made with a fresh name beside the output and
// marked to be deleted when its handle closes: a process killed at any
// moment but the rename itself leaves nothing behind.
//
//   None/Discarded --Make--> Named (open, marked where the file system can)
//   Named --PutOver--> InPlace: the mark is cleared, the file renamed over
//                      the output through its handle; a refused rename
//                      marks it again
//   InPlace --Close--> the output, closed
//   InPlace --TakeBack--> Discarded: the output's name is removed
//   Named --Discard--> Discarded: the handle closes (a marked file goes
//                      with it); one that could not be marked is deleted
//                      by name, and where that fails it stays Named
#pragma once

#include <string>

#include "os/file.hpp"

namespace pairswap::windows {

class NewFile {
 public:
  enum class State { None, Named, InPlace, Discarded };

  NewFile() = default;
  ~NewFile() { (void)Discard(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const File& file() const { return file_; }
  // Its own name while it has one, or empty.
  [[nodiscard]] const std::wstring& path() const { return path_; }

  // Makes it beside `output` (a full path) with a fresh name.
  Status Make(const std::wstring& output);
  Status Write(ByteSpan bytes);
  Status Flush();
  // One rename over `output` through the handle: with POSIX semantics
  // (Unsupported where the system or the file system lacks them), or the
  // classic way.
  Status PutOver(const std::wstring& output, bool keeping_readers);
  // Once it is the output: closes it, and says what the close said.
  Status Close();
  // Once it is the output at `output`: removes that name.
  Status TakeBack(const std::wstring& output);
  // While it is not the output: removes it. A failure leaves its name.
  Status Discard();

 private:
  bool Mark(bool remove);

  File file_;
  std::wstring path_;
  bool marked_ = false;  // it goes when its handle closes
  State state_ = State::None;
};

}  // namespace pairswap::windows
