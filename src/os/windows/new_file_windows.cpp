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

#include "os/fresh_name.hpp"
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

bool NewFile::Mark(bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(Native(file_), FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

Status NewFile::Make(const std::wstring& output) {
  if (state_ == State::Named || state_ == State::InPlace) {
    return Failed(Failure::Other, messages::NewFileMadeAlready);
  }
  std::wstring name;
  const Status made = WithFreshName(NameSeed(), name, [&](const std::wstring& candidate) {
    std::wstring path = SiblingPath(output, candidate);
    if (path.size() > LongPathLimit) {
      return Failed(Failure::Other, messages::NameTooLongForTemporary);
    }
    File file = Own(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.open()) {
      return LastError();
    }
    file_ = std::move(file);
    path_ = std::move(path);
    return Fine();
  });
  if (!made.ok()) {
    return made;
  }
  state_ = State::Named;
  // Where the file system cannot mark it, Discard deletes it by name.
  marked_ = Mark(true);
  return Fine();
}

Status NewFile::Write(ByteSpan bytes) {
  return file_.open() ? WriteAll(file_, bytes) : Failed(Failure::Other, messages::NewFileNotOpen);
}

Status NewFile::Flush() {
  if (!file_.open()) {
    return Failed(Failure::Other, messages::NewFileNotOpen);
  }
  return FlushFileBuffers(Native(file_)) != 0 ? Fine() : LastError();
}

// The mark comes off just before the rename, so that the renamed file stays;
// a refused rename leaves the file marked again, as it was.
Status NewFile::PutOver(const std::wstring& output, bool keeping_readers) {
  if (state_ != State::Named || !file_.open()) {
    return Failed(Failure::Other, messages::NoNewFileToPutInPlace);
  }
  if (marked_ && !Mark(false)) {
    return LastError();
  }
  marked_ = false;
  const Status renamed = RenameThroughHandle(file_, output, keeping_readers);
  if (renamed.ok()) {
    path_.clear();
    state_ = State::InPlace;
    return Fine();
  }
  marked_ = Mark(true);
  if (keeping_readers && LacksPosixRename(renamed)) {
    return {Failure::Unsupported, renamed.code, nullptr};
  }
  return renamed;
}

Status NewFile::Close() {
  if (state_ != State::InPlace) {
    return Failed(Failure::Other, messages::NewFileNotTheOutput);
  }
  return file_.Close();
}

// Through the handle where it is still open (the name goes when it closes),
// by name where it was closed.
Status NewFile::TakeBack(const std::wstring& output) {
  if (state_ != State::InPlace) {
    return Failed(Failure::Other, messages::NewFileNotTheOutput);
  }
  if (file_.open()) {
    if (!Mark(true)) {
      return LastError();
    }
    state_ = State::Discarded;
    return file_.Close();
  }
  if (DeleteFileW(output.c_str()) == 0) {
    return LastError();
  }
  state_ = State::Discarded;
  return Fine();
}

// A marked file goes with its handle; one that could not be marked is
// deleted by name, and a failure there is reported. Once it is the output,
// nothing is removed.
Status NewFile::Discard() {
  if (state_ != State::Named) {
    return Fine();
  }
  const bool goes_with_handle = marked_ && file_.open();
  (void)file_.Close();  // nothing written through it is kept
  marked_ = false;
  if (!goes_with_handle && DeleteFileW(path_.c_str()) == 0) {
    if (const Status failed = LastError(); !failed.is(Failure::Missing)) {
      return failed;
    }
  }
  path_.clear();
  state_ = State::Discarded;
  return Fine();
}

}  // namespace pairswap::windows
