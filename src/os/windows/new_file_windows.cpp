// The new file of a replacement on Windows: made, marked, renamed over the
// output through its handle, or let go of, one system step each.
//
// The rename replaces the output with POSIX semantics where the system and
// the file system have them (Windows 10 1607 and later, NTFS): a program
// that has the old file open, sharing delete, keeps reading the old file,
// and the name holds the new one at once. Elsewhere (FAT, exFAT, older
// Windows, Wine) only the classic rename works, which Windows refuses while
// the old file is open anywhere.
#include <cstddef>
#include <cstring>
#include <vector>

#include "os/windows/long_path_windows.hpp"
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// The rename information class with flags (Windows 10 1607 and later), and
// its flags, which MinGW declares only for builds aimed at that version.
constexpr auto FileRenameInfoWithFlags = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD ReplaceIfExists = 0x1;
constexpr DWORD PosixSemantics = 0x2;
constexpr DWORD FileSystemLimitation = 665;  // ERROR_FILE_SYSTEM_LIMITATION
static_assert(offsetof(FILE_RENAME_INFO, ReplaceIfExists) == 0, "the flags share the first field");

// Renames the open file to `target` (a full path), replacing what is there:
// with POSIX semantics, or the classic way.
Status RenameThroughHandle(const File& file, const std::wstring& target, bool posix) {
  const std::wstring name = NtPath(target);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  if (posix) {
    const DWORD flags = ReplaceIfExists | PosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
  } else {
    rename->ReplaceIfExists = TRUE;
  }
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(Native(file), posix ? FileRenameInfoWithFlags : FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0
             ? Fine()
             : LastError();
}

// How a system or file system without the POSIX rename refuses it: an
// unknown class or flag (older Windows, FAT, exFAT), or no such call (Wine).
bool LacksPosixRename(const Status& status) {
  switch (status.code) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case FileSystemLimitation:
      return true;
    default:
      return false;
  }
}

// Windows makes every new file with the access list its folder passes on,
// whatever `access` asks (FirstAccess): the file holds nothing until it is
// given the old file's.
SECURITY_ATTRIBUTES* AsTheFolderPassesOn(FirstAccess /*access*/) { return nullptr; }

// A name already gone where the step is to remove it (ERROR_FILE_NOT_FOUND,
// or its folder: ERROR_PATH_NOT_FOUND): what was asked is done.
Status AlreadyGone(const Status& removed) { return removed.is(Failure::Missing) ? Fine() : removed; }

}  // namespace

WindowsNewFile::WindowsNewFile(const Found& found, File file, std::wstring path)
    : NewFile(State::Named), found_(found), file_(std::move(file)), path_(std::move(path)) {
  // Where the file system cannot mark it, its name stays when it is
  // discarded, and Discard says so.
  marked_ = Mark(true);
}

bool WindowsNewFile::Mark(bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(Native(file_), FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

Status WindowsNewFile::Make(const Found& found, FreshNames& fresh, Naming naming, FirstAccess access,
                            std::unique_ptr<NewFile>& made) {
  if (naming == Naming::Unnamed) {
    return Failed(Failure::Unsupported, messages::NoUnnamedFilesHere);
  }
  std::wstring path = SiblingPath(found.path, fresh.Next());
  if (path.size() > LongPathLimit) {
    return FromCode(ERROR_FILENAME_EXCED_RANGE);  // as the system says a path past its limit
  }
  File file = Own(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0,
                              AsTheFolderPassesOn(access), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) {
    return LastError();
  }
  made = std::make_unique<WindowsNewFile>(found, std::move(file), std::move(path));
  return Fine();
}

Status WindowsNewFile::SystemFlush() { return FlushFileBuffers(Native(file_)) != 0 ? Fine() : LastError(); }

Status WindowsNewFile::SystemKeepOnClose() {
  if (marked_) {
    if (!Mark(false)) {
      return LastError();
    }
    marked_ = false;
  }
  return Fine();
}

// A file still marked would go with its handle once renamed.
Status WindowsNewFile::SystemPutInPlace(Replacing how) {
  if (marked_) {
    OutOfOrder();
  }
  const bool keeping_readers = how == Replacing::KeepingReaders;
  const Status renamed = RenameThroughHandle(file_, found_.path, keeping_readers);
  if (renamed.ok()) {
    path_.clear();
    return Fine();
  }
  marked_ = Mark(true);
  if (keeping_readers && LacksPosixRename(renamed)) {
    return {Failure::Unsupported, renamed.code, nullptr};
  }
  return renamed;
}

// Through the handle where it is still open (the name goes when it closes),
// by name where it was closed.
Status WindowsNewFile::SystemTakeBack() {
  if (file_.open()) {
    if (!Mark(true)) {
      return LastError();
    }
    CloseThrownAway(file_);  // it goes with its handle
    return Fine();
  }
  return DeleteFileW(found_.path.c_str()) != 0 ? Fine() : LastError();
}

// A marked file goes with its handle; one that could not be marked keeps its
// name. What is closed here is thrown away: how its close went does not
// matter.
Discarded WindowsNewFile::SystemDiscard() {
  CloseThrownAway(file_);
  if (marked_) {
    path_.clear();
    return Discarded::NothingLeft;
  }
  return Discarded::NameLeft;
}

Status WindowsNewFile::SystemRemoveName() {
  if (DeleteFileW(path_.c_str()) == 0) {
    if (const Status failed = AlreadyGone(LastError()); !failed.ok()) {
      return failed;
    }
  }
  path_.clear();
  return Fine();
}

}  // namespace pairswap::windows
