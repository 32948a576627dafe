// What the Windows files of the seam share. Paths are UTF-16 and go to the
// wide API unchanged, with the long-path prefix where they need it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "os/file.hpp"
#include "os/holds_stops.hpp"
#include "os/system.hpp"
#include "os/windows/new_file_windows.hpp"

namespace pairswap::windows {

// File keeps a HANDLE as the integer it keeps a descriptor as elsewhere: the
// cast back is the handle's own value, nothing for an optimiser to lose.
inline HANDLE Native(const File& file) {
  return reinterpret_cast<HANDLE>(file.native());  // NOLINT(performance-no-int-to-ptr)
}
inline File Own(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<File::Native>(handle));
}

// The full path of `path`, with the prefix that lifts MAX_PATH where needed.
Status FullPath(const wchar_t* path, std::wstring& full);

// ----- the console -----

bool StartedByDrop();
void HoldConsoleOnFailure();
void WriteError(std::wstring_view message);

// Requests to stop (Ctrl+C, closing the console) arrive on a thread of their
// own; while a guard lives they are held back, and the process ends by the
// request when the guard goes. The console's close is held for
// `close_grace` at most: the save's to give.
class StopGuard {
 public:
  explicit StopGuard(std::chrono::milliseconds close_grace);
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  [[nodiscard]] bool Requested() const;
};

// ----- the output -----

struct Found {
  OutputKind kind = OutputKind::New;
  std::wstring path;     // full, as every step names it
  DWORD attributes = 0;  // of the existing output
  Obstacle obstacle;     // what stands in the way of writing it at all
  File stream;           // a device, pipe or console, open for writing
};

// Where a failure is about a link's target, not `path` itself, `target`
// names it.
Status FindOutput(const wchar_t* path, Found& found, std::wstring& target);

class WindowsOutput final : public HoldsStops<StopGuard> {
 public:
  explicit WindowsOutput(Found found) : found_(std::move(found)) {}
  ~WindowsOutput() override = default;  // the new file cleans up after itself
  WindowsOutput(const WindowsOutput&) = delete;
  WindowsOutput& operator=(const WindowsOutput&) = delete;

  [[nodiscard]] OutputKind Kind() const override { return found_.kind; }
  [[nodiscard]] Obstacle FoundObstacle() const override { return found_.obstacle; }
  bool FolderAppendOnly() override { return false; }
  bool FolderRemoved() override { return false; }
  bool OutputOpenElsewhere() override;
  Behaviour FileSystemBehaviour() override;

  // new_file_windows.cpp, output_windows.cpp and identity_windows.cpp
  Status MakeNewFile(Naming naming) override { return new_file_.Make(found_.path, naming); }
  Identity GiveOldIdentity() override;
  Status WriteNewFile(ByteSpan image) override { return new_file_.Write(image); }
  Status FlushNewFile() override { return new_file_.Flush(); }
  // The old output is found and read by its path: nothing of it stays open.
  Status CloseOldOutput() override { return Fine(); }
  Status NameNewFile() override { return new_file_.Name(); }
  Status LinkNewFileAsOutput() override { return new_file_.LinkAsOutput(found_.path); }
  Status PutInPlace(Replacing how) override { return new_file_.PutInPlace(found_.path, how); }
  Status TakeBackNewOutput() override;
  Status CloseNewFile() override { return new_file_.Close(); }
  Discarded DiscardNewFile() override { return new_file_.Discard(); }
  Status RemoveNewFileName() override { return new_file_.RemoveName(); }
  [[nodiscard]] Path NewFilePath() const override { return new_file_.path(); }
  Status FlushFolder() override;
  Status FlushFileSystem() override;

  // in_place_windows.cpp
  Status OpenInPlace() override;
  Room LookUpRoom(std::uint64_t size) override;
  Status WriteInPlace(ByteSpan image, std::size_t& reached) override;
  Status FlushInPlace() override;
  Status CloseInPlace() override;

 private:
  Found found_;
  NewFile new_file_;
};

}  // namespace pairswap::windows
