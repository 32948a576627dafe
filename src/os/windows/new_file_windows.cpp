// The new file of a replacement on Windows: see new_file_windows.hpp.
//
// The rename replaces the output with POSIX semantics where the system and
// the file system have them (Windows 10 1607 and later, NTFS): a program
// that has the old file open, sharing delete, keeps reading the old file,
// and the name holds the new one at once. Elsewhere (FAT, exFAT, older
// Windows, Wine) only the classic rename works, which Windows refuses while
// the old file is open anywhere.
#include "os/windows/new_file_windows.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

#include "os/windows/long_path.hpp"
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

std::uint64_t NameSeed() {
  return std::uint64_t{GetTickCount()} ^ std::uint64_t{GetCurrentProcessId()} << 32;
}

}  // namespace

NewFile::NewFile() : fresh_(NameSeed()) {}

bool NewFile::Mark(bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(Native(file_), FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

Status NewFile::Make(const std::wstring& output, Naming naming) {
  if (naming == Naming::Unnamed) {
    return Failed(Failure::Unsupported, messages::NoUnnamedFilesHere);
  }
  if (state_ != State::None && state_ != State::Discarded) {
    return Failed(Failure::Other, messages::NewFileMadeAlready);
  }
  std::wstring path = SiblingPath(output, fresh_.Next());
  if (path.size() > LongPathLimit) {
    return FromCode(ERROR_FILENAME_EXCED_RANGE);  // as the system says a path past its limit
  }
  File file = Own(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.open()) {
    return LastError();
  }
  file_ = std::move(file);
  path_ = std::move(path);
  // Where the file system cannot mark it, its name stays when it is
  // discarded, and Discard says so.
  state_ = Mark(true) ? State::Marked : State::Unmarked;
  return Fine();
}

Status NewFile::Write(ByteSpan bytes) {
  if (state_ != State::Marked && state_ != State::Unmarked) {
    return Failed(Failure::Other, messages::NewFileNotOpen);
  }
  return WriteAll(file_, bytes);
}

Status NewFile::Flush() {
  if (state_ != State::Marked && state_ != State::Unmarked && state_ != State::InPlaceOpen) {
    return Failed(Failure::Other, messages::NewFileNotOpen);
  }
  return FlushFileBuffers(Native(file_)) != 0 ? Fine() : LastError();
}

Status NewFile::Name() { return Failed(Failure::Unsupported, messages::NoUnnamedFilesHere); }

Status NewFile::LinkAsOutput(const std::wstring& /*output*/) {
  return Failed(Failure::Unsupported, messages::NoUnnamedFilesHere);
}

// The mark comes off just before the rename, so that the renamed file stays;
// a refused rename leaves the file marked again, as it was.
Status NewFile::PutInPlace(const std::wstring& output, Replacing how) {
  if (state_ != State::Marked && state_ != State::Unmarked) {
    return Failed(Failure::Other, messages::NoNewFileToPutInPlace);
  }
  if (state_ == State::Marked) {
    if (!Mark(false)) {
      return LastError();
    }
    state_ = State::Unmarked;
  }
  const bool keeping_readers = how == Replacing::KeepingReaders;
  const Status renamed = RenameThroughHandle(file_, output, keeping_readers);
  if (renamed.ok()) {
    path_.clear();
    state_ = State::InPlaceOpen;
    return Fine();
  }
  state_ = Mark(true) ? State::Marked : State::Unmarked;
  if (keeping_readers && LacksPosixRename(renamed)) {
    return {Failure::Unsupported, renamed.code, nullptr};
  }
  return renamed;
}

Status NewFile::Close() {
  if (state_ != State::InPlaceOpen) {
    return Failed(Failure::Other, messages::NewFileNotTheOutput);
  }
  state_ = State::InPlaceClosed;
  return file_.Close();
}

// Through the handle where it is still open (the name goes when it closes),
// by name where it was closed.
Status NewFile::TakeBack(const std::wstring& output) {
  switch (state_) {
    case State::InPlaceOpen:
      if (!Mark(true)) {
        return LastError();
      }
      state_ = State::Discarded;
      return file_.Close();
    case State::InPlaceClosed:
      if (DeleteFileW(output.c_str()) == 0) {
        return LastError();
      }
      state_ = State::Discarded;
      return Fine();
    default:
      return Failed(Failure::Other, messages::NewFileNotTheOutput);
  }
}

// A marked file goes with its handle; one that could not be marked keeps its
// name. Once it is the output, nothing is let go of. What is closed here is
// thrown away: how its close went does not matter.
Discarded NewFile::Discard() {
  switch (state_) {
    case State::Marked:
      (void)file_.Close();
      path_.clear();
      state_ = State::Discarded;
      return Discarded::NothingLeft;
    case State::Unmarked:
      (void)file_.Close();
      state_ = State::NameLeft;
      return Discarded::NameLeft;
    case State::NameLeft:
      return Discarded::NameLeft;
    default:
      return Discarded::NothingLeft;
  }
}

// A name already gone (ERROR_FILE_NOT_FOUND) has gone as asked: that is the
// one answer taken as done here.
Status NewFile::RemoveName() {
  if (state_ != State::NameLeft) {
    return Failed(Failure::Other, messages::NoNewFileNameLeft);
  }
  if (DeleteFileW(path_.c_str()) == 0) {
    if (const Status failed = LastError(); !failed.is(Failure::Missing)) {
      return failed;
    }
  }
  path_.clear();
  state_ = State::Discarded;
  return Fine();
}

}  // namespace pairswap::windows
