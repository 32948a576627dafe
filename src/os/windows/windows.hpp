// What the Windows files of the seam share. Paths are UTF-16 and go to the
// wide API unchanged, with the long-path prefix where they need it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "os/file.hpp"
#include "os/fresh_name.hpp"
#include "os/holds_stops.hpp"
#include "os/system.hpp"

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

System::Console StartedConsole();
std::wstring ParentName();
void WaitForEnter();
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

// The flush of the whole volume that holds `path`.
Status FlushVolume(const std::wstring& path);

// The new file of a replacement. Windows makes no file without a name, so it
// is made with a fresh name beside the output and marked to be deleted when
// its handle closes. The mark comes off just before the rename (KeepOnClose,
// a step of its own), so that the renamed file stays, and a refused rename
// leaves it marked again (another call). A process killed at any moment
// leaves nothing behind, but from the un-marking to the rename's answer, and
// after a refused rename until the mark is back: then its name stays.
// Where the file system will not mark it, its name stays when it is
// discarded.
class WindowsNewFile final : public NewFile {
 public:
  // Makes it beside the output with the next fresh name. Unsupported with no
  // name.
  static Status Make(const Found& found, FreshNames& fresh, Naming naming, FirstAccess access,
                     std::unique_ptr<NewFile>& made);
  WindowsNewFile(const Found& found, File file, std::wstring path);
  WindowsNewFile(const WindowsNewFile&) = delete;
  WindowsNewFile& operator=(const WindowsNewFile&) = delete;
  ~WindowsNewFile() override { LetGo(); }

  [[nodiscard]] Path Where() const override { return path_; }

 private:
  Identity SystemGiveOldIdentity(CarriedAttributes carried) override;  // identity_windows.cpp
  Status SystemWrite(ByteSpan image) override { return WriteAll(file_, image); }
  Status SystemFlush() override;
  // Windows makes no file without a name: neither is ever asked for.
  Status SystemName() override { OutOfOrder(); }
  Status SystemLinkAsOutput() override { OutOfOrder(); }
  Status SystemKeepOnClose() override;
  Status SystemPutInPlace(Replacing how) override;
  Status SystemTakeBack() override;
  Status SystemClose() override { return file_.Close(); }
  Discarded SystemDiscard() override;
  Status SystemRemoveName() override;
  Status SystemFlushFileSystem() override { return FlushVolume(found_.path); }
  bool Mark(bool remove);

  const Found& found_;  // the output's, which outlives this file
  File file_;
  std::wstring path_;    // its own name beside the output while it has one, or empty
  bool marked_ = false;  // to be deleted when its handle closes
};

// Writing into the output itself: the existing regular file opened for
// writing, or what was found open.
class WindowsInPlace final : public InPlace {
 public:
  WindowsInPlace(const Found& found, File stream) : found_(found), stream_(std::move(stream)) {}

  Room LookUpRoom(std::uint64_t size) override;
  Status Write(ByteSpan image, std::size_t& reached) override;
  Status Flush() override;
  Status FlushFileSystem() override { return FlushVolume(found_.path); }
  Status Close() override { return stream_.Close(); }

 private:
  const Found& found_;  // what the output is; it outlives this
  File stream_;
};

class WindowsOutput final : public HoldsStops<StopGuard> {
 public:
  explicit WindowsOutput(Found found);

  [[nodiscard]] OutputKind Kind() const override { return found_.kind; }
  [[nodiscard]] Obstacle FoundObstacle() const override { return found_.obstacle; }
  bool FolderAppendOnly() override { return false; }
  bool FolderRemoved() override { return false; }
  bool OutputOpenElsewhere() override;
  Behaviour FileSystemBehaviour() override;

  Status MakeNewFile(Naming naming, FirstAccess access, std::unique_ptr<NewFile>& made) override {
    return WindowsNewFile::Make(found_, fresh_, naming, access, made);
  }
  // The old output is found and read by its path: nothing of it stays open.
  Status CloseOldOutput() override { return Fine(); }
  Status FlushFolder() override;
  Status OpenInPlace(std::unique_ptr<InPlace>& opened) override;  // in_place_windows.cpp

 private:
  Found found_;
  FreshNames fresh_;
};

}  // namespace pairswap::windows
