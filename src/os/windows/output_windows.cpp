// The replacement on Windows. The new file is made beside the output with a
// fresh name and marked to be deleted when its handle closes, so that a
// process that is killed leaves nothing behind:
//
//   (none) --MakeNewFile--> named, open, marked
//   open --WriteNewFile--> written, flushed; the mark is cleared (the file
//                          must outlive its handle to be put in place); closed
//   closed --PutInPlace--> renamed over the output in one step (MoveFileExW):
//                          from then on it is the output
//
// DiscardNewFile, and the destructor, close the handle (a marked file goes
// with it) and delete the new file by name where it still has one.
#include <aclapi.h>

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

// Whether the target can be opened the way replacing it needs, right now:
// another program's hold on it shows as a sharing violation, where a rename
// would only say "access denied".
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
    new_file_ = Own(CreateFileW(new_path_.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr, CREATE_NEW,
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

namespace {

// Who may read and write the file: the old file's DACL, protected from its
// folder's inherited entries where the old one was. Where it cannot be
// carried the save does not go on with the folder's defaults, which could
// let more people read the file.
Status CopyDacl(const std::wstring& from, const File& to) {
  const File old =
      Own(CreateFileW(from.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!old.open()) {
    return LastError();
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(Native(old), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor);
  if (error == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error = SetSecurityInfo(Native(to), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
  }
  return error == ERROR_SUCCESS ? Fine() : FromCode(error);
}

}  // namespace

Status WindowsOutput::GiveOldIdentity() {
  if (Status copied = CopyDacl(found_.path, new_file_); !copied.ok()) {
    return copied;
  }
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

// One rename puts the new file in the output's place: at every moment the
// name holds the old file or the whole new one. Another program holding the
// old file without letting it be renamed over (a virus scanner, an indexer)
// is waited for a moment; a refusal by permission is not.
Status WindowsOutput::PutInPlace() {
  const wchar_t* target = found_.path.c_str();
  for (int attempt = 1;; ++attempt) {
    Status failed = found_.kind == OutputKind::Regular ? TargetFree(target) : Fine();
    if (failed.ok()) {
      if (MoveFileExW(new_path_.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        new_path_.clear();
        return Fine();
      }
      failed = LastError();
    }
    if (attempt == ReplaceTries || !failed.is(Failure::Busy)) {
      return failed;
    }
    Sleep(ReplacePause);
  }
}

// MOVEFILE_WRITE_THROUGH returns once the new name is stored: there is
// nothing left to flush.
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

// The old file is opened for writing only when it is really written, and
// room for the whole image is allocated first (its length stays), so that a
// full disk refuses before a byte changes.
Status WindowsOutput::OpenInPlace(std::uint64_t size) {
  if (found_.kind == OutputKind::Stream) {
    return Fine();  // found open for writing
  }
  found_.stream = Own(CreateFileW(found_.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!found_.stream.open()) {
    return LastError();
  }
  LARGE_INTEGER length{};
  if (GetFileSizeEx(Native(found_.stream), &length) == 0) {
    return LastError();
  }
  if (static_cast<std::uint64_t>(length.QuadPart) >= size) {
    return Fine();  // a smaller allocation would cut the file
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(Native(found_.stream), FileAllocationInfo, &allocation, sizeof allocation) !=
      0) {
    return Fine();
  }
  const Status failed = LastError();
  // A file system that cannot reserve is written as it is.
  return failed.is(Failure::Unsupported) ? Fine() : failed;
}

Status WindowsOutput::WriteInPlace(ByteSpan image) {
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
