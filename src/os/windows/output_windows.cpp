// The replacement on Windows. The new file is made beside the output with a
// fresh name and marked to be deleted when its handle closes, so that a
// process that is killed at any moment but the rename itself leaves nothing
// behind. The handle stays open until the file is the output:
//
//   (none) --MakeNewFile--> named, open, marked
//   open --WriteNewFile--> written and flushed, still marked
//   marked --PutInPlace--> for each try: the mark is cleared, the file is
//                          renamed over the output through its handle, in one
//                          step; a failed try marks it again before the pause.
//                          Once renamed it is the output, and is closed.
//
// DiscardNewFile, and the destructor, close the handle (a marked file goes
// with it) and delete the new file by name only where it could not be marked.
#include <aclapi.h>

#include <cstring>
#include <vector>

#include "os/windows/long_path.hpp"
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

// Renames the open file to `target` (a full path), replacing what is there.
Status RenameThroughHandle(const File& file, const std::wstring& target) {
  const std::wstring name = NtPath(target);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), name.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(Native(file), FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0
             ? Fine()
             : LastError();
}

std::uint64_t NameSeed() {
  return std::uint64_t{GetTickCount()} ^ std::uint64_t{GetCurrentProcessId()} << 32;
}

}  // namespace

WindowsOutput::~WindowsOutput() { (void)DiscardNewFile(); }

// Windows makes no file without a name.
Status WindowsOutput::MakeNewFile(Naming naming) {
  if (naming == Naming::Unnamed) {
    return Failed(Failure::Unsupported, "no unnamed files here");
  }
  const std::uint64_t seed = NameSeed();
  for (unsigned attempt = 0; attempt < TempNameTries; ++attempt) {
    new_path_ = SiblingPath(found_.path, TempName(seed, attempt));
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

// The DACL is the access list; the attributes stand where POSIX has its
// permission bits.
Identity WindowsOutput::GiveOldIdentity() {
  Identity given;
  given.access_list = CopyDacl(found_.path, new_file_);
  if (!given.access_list.ok()) {
    return given;
  }
  FILE_BASIC_INFO basic{};  // times left at 0 stay as they are
  basic.FileAttributes = found_.attributes & KeptAttributes;
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  if (SetFileInformationByHandle(Native(new_file_), FileBasicInfo, &basic, sizeof basic) == 0) {
    given.mode = LastError();
  }
  return given;
}

Status WindowsOutput::WriteNewFile(ByteSpan image) {
  if (Status written = WriteAll(new_file_, image); !written.ok()) {
    return written;
  }
  return FlushFileBuffers(Native(new_file_)) != 0 ? Fine() : LastError();
}

// One rename puts the new file in the output's place: at every moment the
// name holds the old file or the whole new one. Another program holding the
// old file without letting it be renamed over (a virus scanner, an indexer)
// is waited for a moment, with the new file marked again meanwhile; a
// refusal by permission is not waited for.
Status WindowsOutput::PutInPlace() {
  for (int attempt = 1;; ++attempt) {
    Status failed = found_.kind == OutputKind::Regular ? TargetFree(found_.path.c_str()) : Fine();
    if (failed.ok()) {
      if (marked_ && !MarkForDeletion(new_file_, false)) {
        return LastError();
      }
      marked_ = false;
      failed = RenameThroughHandle(new_file_, found_.path);
      if (failed.ok()) {
        new_path_.clear();  // the file is the output now
        return new_file_.Close();
      }
      marked_ = MarkForDeletion(new_file_, true);
    }
    if (attempt == ReplaceTries || !failed.is(Failure::Busy)) {
      return failed;
    }
    Sleep(ReplacePause);
  }
}

// Where the file system lets a folder be flushed (NTFS does for a handle
// open for writing), the new name is flushed too. A folder that cannot be
// opened so, or flushed, is as durable as Windows makes it: no failure.
Status WindowsOutput::FlushFolder() {
  const std::wstring folder = SiblingPath(found_.path, L".");
  const File handle =
      Own(CreateFileW(folder.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.open() || FlushFileBuffers(Native(handle)) != 0) {
    return Fine();
  }
  const Status failed = LastError();
  return failed.is(Failure::Denied) || failed.is(Failure::Unsupported) ? Fine() : failed;
}

// A marked file goes with its handle; one that could not be marked is
// deleted by name, and a failure there is reported.
Status WindowsOutput::DiscardNewFile() {
  const bool gone_with_handle = marked_ && new_file_.open();
  (void)new_file_.Close();
  marked_ = false;
  if (!new_path_.empty() && !gone_with_handle && DeleteFileW(new_path_.c_str()) == 0) {
    if (const Status failed = LastError(); !failed.is(Failure::Missing)) {
      return failed;
    }
  }
  new_path_.clear();
  return Fine();
}

// The old file is opened for writing only when it is really written.
Status WindowsOutput::OpenInPlace() {
  if (found_.kind == OutputKind::Stream) {
    return Fine();  // found open for writing
  }
  found_.stream = Own(CreateFileW(found_.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  return found_.stream.open() ? Fine() : LastError();
}

// Room for the whole image is allocated (the file's length stays); a file
// already as long as the image has it. The free space is not looked up.
Room WindowsOutput::ReserveRoom(std::uint64_t size) {
  Room room;
  LARGE_INTEGER length{};
  if (GetFileSizeEx(Native(found_.stream), &length) == 0) {
    room.reserved = LastError();
    return room;
  }
  if (static_cast<std::uint64_t>(length.QuadPart) >= size) {
    return room;  // a smaller allocation would cut the file
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(Native(found_.stream), FileAllocationInfo, &allocation, sizeof allocation) ==
      0) {
    room.reserved = LastError();
  }
  return room;
}

Status WindowsOutput::WriteInPlace(ByteSpan image, bool& changed) {
  Status result = Fine();
  for (std::size_t done = 0; result.ok() && done < image.size();) {
    std::size_t put = 0;
    result = WriteSome(found_.stream, image.data() + done, image.size() - done, put);
    done += put;
    changed = changed || put > 0;
  }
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
