// The replacement on Windows. The new file is made beside the output with a
// fresh name and marked to be deleted when its handle closes, so that a
// process that is killed leaves nothing behind:
//
//   (none) --MakeNewFile--> named, open, marked
//   open --WriteNewFile--> written, flushed; the mark is cleared (the file
//                          must outlive its handle to be put in place); closed
//   closed --PutInPlace--> ReplaceFileW over an existing output (MoveFileExW
//                          for a new one): from then on it is the output
//
// DiscardNewFile, and the destructor, close the handle (a marked file goes
// with it) and delete the new file by name where it still has one.
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// Another program (a virus scanner, an indexer) may hold the target for a
// moment: replacing is tried this often, this many milliseconds apart.
constexpr int ReplaceTries = 10;
constexpr DWORD ReplacePause = 100;

// The attributes a replaced file keeps; read-only is refused before this.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool MarkForDeletion(const File& file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(Native(file), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Whether the target can be opened the way replacing it needs, right now. A
// failed ReplaceFileW may leave files of its own behind (Wine's does), so it
// is not called while another program plainly holds the target.
Status TargetFree(const wchar_t* target) {
  File probe = Own(CreateFileW(target, GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  return probe.open() ? probe.Close() : LastError();
}

std::uint64_t NameSeed() {
  return std::uint64_t{GetTickCount()} ^ std::uint64_t{GetCurrentProcessId()} << 32;
}

}  // namespace

WindowsOutput::~WindowsOutput() { DiscardNewFile(); }

Status WindowsOutput::MakeNewFile() {
  const std::wstring folder = SplitPath(found_.path).folder + L"\\";
  const std::uint64_t seed = NameSeed();
  for (unsigned attempt = 0; attempt < TempNameTries; ++attempt) {
    new_path_ = folder + TempName(seed, attempt);
    new_file_ = Own(CreateFileW(new_path_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (new_file_.open()) {
      // Where the file system cannot mark it, cleanup still deletes it by name.
      marked_ = MarkForDeletion(new_file_, true);
      return Fine();
    }
    if (const Status failed = LastError(); !failed.is(Failure::Exists)) {
      new_path_.clear();
      return failed;
    }
  }
  new_path_.clear();
  return FromCode(ERROR_FILE_EXISTS);
}

Status WindowsOutput::GiveOldIdentity() {
  FILE_BASIC_INFO basic{};  // times left at 0 stay as they are
  basic.FileAttributes = found_.attributes & KeptAttributes;
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileInformationByHandle(Native(new_file_), FileBasicInfo, &basic, sizeof basic) != 0
             ? Fine()
             : LastError();
}

Status WindowsOutput::WriteNewFile(ByteSpan image) {
  if (Status written = WriteAll(new_file_, image); !written.ok()) {
    return written;
  }
  if (FlushFileBuffers(Native(new_file_)) == 0) {
    return LastError();
  }
  if (marked_ && !MarkForDeletion(new_file_, false)) {
    return LastError();
  }
  marked_ = false;
  return new_file_.Close();
}

// Where ReplaceFileW deleted the old file but could not rename the new one,
// the new file is all that is left of the output: from then on it is only
// moved, and never removed.
Status WindowsOutput::PutInPlace() {
  const wchar_t* target = found_.path.c_str();
  bool old_gone = false;
  for (int attempt = 1;; ++attempt) {
    Status failed;
    if (found_.kind == OutputKind::Regular && !old_gone) {
      failed = TargetFree(target);
      if (failed.ok() && ReplaceFileW(target, new_path_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                      nullptr, nullptr) != 0) {
        new_path_.clear();
        return Fine();
      }
      failed = failed.ok() ? LastError() : failed;
    } else {
      if (MoveFileExW(new_path_.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        new_path_.clear();
        return Fine();
      }
      failed = LastError();
    }
    old_gone = old_gone || failed.code == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    // Held by another program, or refused while it lets go: tried again.
    const bool may_pass = failed.is(Failure::Busy) || failed.is(Failure::Denied);
    if (attempt == ReplaceTries || !(old_gone || may_pass)) {
      if (old_gone) {
        new_path_.clear();  // all that is left of the output
      }
      return failed;
    }
    Sleep(ReplacePause);
  }
}

// MOVEFILE_WRITE_THROUGH and ReplaceFileW return once the new name is
// stored: there is nothing left to flush.
Status WindowsOutput::FlushFolder() { return Fine(); }

// Deleting a file this run just made does not fail in practice; the failure
// that led here is the one to report.
void WindowsOutput::DiscardNewFile() {
  const bool gone_with_handle = marked_ && new_file_.open();
  (void)new_file_.Close();
  marked_ = false;
  if (!new_path_.empty() && !gone_with_handle) {
    DeleteFileW(new_path_.c_str());
  }
  new_path_.clear();
}

Status WindowsOutput::WriteInPlace(ByteSpan image) {
  if (!found_.stream.open()) {
    found_.stream = Own(CreateFileW(found_.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!found_.stream.open()) {
      return LastError();
    }
  }
  Status result = WriteAll(found_.stream, image);
  if (result.ok() && found_.kind == OutputKind::Regular && SetEndOfFile(Native(found_.stream)) == 0) {
    result = LastError();
  }
  // Consoles, pipes and the NUL device cannot be flushed, and say so in
  // various ways; what was written has gone as far as it can.
  if (result.ok() && FlushFileBuffers(Native(found_.stream)) == 0 && found_.kind != OutputKind::Stream) {
    result = LastError();
  }
  const Status closed = found_.stream.Close();
  return result.ok() ? closed : result;
}

}  // namespace pairswap::windows
