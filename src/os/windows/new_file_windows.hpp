// The new file of a replacement on Windows, owned: its handle, its name and
// where it stands, in one place. Windows makes no file without a name, so it
// is made with a fresh name beside the output and marked to be deleted when
// its handle closes: a process killed at any moment but the rename itself
// leaves nothing behind. Its whole state is one State; the handle and the
// name are what it holds, never what it is. Its steps are named as the seam
// names them (os/system.hpp).
//
//   None, Discarded --Make--> Marked: open, named, goes when its handle closes
//                        \--> Unmarked: open, named; the file system would
//                             not mark it
//   Marked --PutInPlace--> the mark comes off (Unmarked), then the rename
//   Unmarked --PutInPlace--> renamed over the output through its handle:
//                            InPlaceOpen; refused: marked again (Marked, or
//                            Unmarked where that fails)
//   InPlaceOpen --Close--> InPlaceClosed
//   InPlaceOpen --TakeBack (marked, closed)--> Discarded
//   InPlaceClosed --TakeBack (deleted by name)--> Discarded
//   Marked --Discard (closed: it goes with its handle)--> Discarded
//   Unmarked --Discard (closed)--> NameLeft --RemoveName--> Discarded
#pragma once

#include <cstdint>
#include <string>

#include "os/file.hpp"
#include "os/fresh_name.hpp"
#include "os/system.hpp"

namespace pairswap::windows {

class NewFile {
 public:
  enum class State { None, Marked, Unmarked, InPlaceOpen, InPlaceClosed, NameLeft, Discarded };

  NewFile();
  // Cleanup after an early return or a stop, not a decision: what is not
  // the output is let go of, and a name it leaves removed where it can be.
  ~NewFile() {
    if (Discard() == Discarded::NameLeft) {
      (void)RemoveName();
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const File& file() const { return file_; }
  // Its own name beside the output while it has one, or empty.
  [[nodiscard]] const std::wstring& path() const { return path_; }

  // Makes it beside `output` (a full path) with the next fresh name: Exists
  // where that one is taken. Unsupported with no name.
  Status Make(const std::wstring& output, Naming naming);
  Status Write(ByteSpan bytes);
  Status Flush();
  // Windows makes no file without a name: neither is ever asked for.
  static Status Name();
  static Status LinkAsOutput(const std::wstring& output);
  // One rename over `output` through the handle: with POSIX semantics
  // (Unsupported where the system or the file system lacks them), or the
  // classic way.
  Status PutInPlace(const std::wstring& output, Replacing how);
  // Once it is the output: closes it, and says what the close said.
  Status Close();
  // Once it is the output at `output`: removes that name.
  Status TakeBack(const std::wstring& output);
  // While it is not the output: closes it, and says whether its name stayed.
  Discarded Discard();
  // Removes the name a Discard left.
  Status RemoveName();

 private:
  bool Mark(bool remove);

  File file_;
  std::wstring path_;
  FreshNames fresh_;
  State state_ = State::None;
};

}  // namespace pairswap::windows
