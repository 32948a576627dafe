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
// The rename replaces the output with POSIX semantics where the system and
// the file system have them (Windows 10 1607 and later, NTFS): a program
// that has the old file open, sharing delete, keeps reading the old file,
// and the name holds the new one at once. Elsewhere (FAT, exFAT, older
// Windows, Wine) the classic rename is used, which Windows refuses while the
// old file is open anywhere: such a refusal is tried again for a moment.
//
// DiscardNewFile, and the destructor, close the handle (a marked file goes
// with it) and delete the new file by name only where it could not be marked.
#include <aclapi.h>

#include <cstddef>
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

// Whether another program has `target` open right now. Opened for deletion
// and sharing nothing, a file open anywhere else gives a sharing violation;
// a refusal of the rename by permission does not.
bool HeldElsewhere(const wchar_t* target) {
  File probe =
      Own(CreateFileW(target, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe.open()) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  (void)probe.Close();  // opened for nothing, changed nothing
  return false;
}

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

WindowsOutput::~WindowsOutput() { (void)DiscardNewFile(); }

// Windows makes no file without a name.
Status WindowsOutput::MakeNewFile(Naming naming) {
  if (naming == Naming::Unnamed) {
    return Failed(Failure::Unsupported, "no unnamed files here");
  }
  const std::uint64_t seed = NameSeed();
  for (unsigned attempt = 0; attempt < TempNameTries; ++attempt) {
    new_path_ = SiblingPath(found_.path, TempName(seed, attempt));
    if (new_path_.size() > LongPathLimit) {
      new_path_.clear();
      return Failed(Failure::Other, "the name is too long for a temporary file beside it");
    }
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
    if (GetSecurityDescriptorControl(descriptor, &control, &revision) == 0) {
      error = GetLastError();
      LocalFree(descriptor);
      return FromCode(error);
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error = SetSecurityInfo(Native(to), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
  }
  return error == ERROR_SUCCESS ? Fine() : FromCode(error);
}

// A volume without ACLs (FAT32, exFAT) has no DACL to carry: the file gets
// the same access as every file there. Where the volume does not say, the
// DACL is carried, and a failure to do so is reported.
bool KeepsAcls(const File& file) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(Native(file), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) == 0 ||
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Room for `size` bytes in the open file `file`, before it is written.
Status MakeRoom(const File& file, std::uint64_t size) {
  FILE_STANDARD_INFO standard{};
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandleEx(Native(file), FileStandardInfo, &standard, sizeof standard) == 0 ||
      GetFileInformationByHandle(Native(file), &data) == 0) {
    return LastError();
  }
  const auto allocated = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
  const auto length = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  const bool sparse = (data.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  const bool compressed = (data.dwFileAttributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
  if (allocated >= size && !sparse && !compressed) {
    return Fine();
  }
  if (compressed) {
    return Failed(Failure::Unsupported, "room for the image cannot be reserved in a compressed file");
  }
  if (sparse) {
    // Clearing the flag allocates every hole, or fails for want of room.
    FILE_SET_SPARSE_BUFFER dense{};
    dense.SetSparse = FALSE;
    DWORD returned = 0;
    if (DeviceIoControl(Native(file), FSCTL_SET_SPARSE, &dense, sizeof dense, nullptr, 0, &returned,
                        nullptr) == 0) {
      return LastError();
    }
  }
  if (length >= size) {
    return Fine();  // a smaller allocation would cut the file
  }
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(Native(file), FileAllocationInfo, &allocation, sizeof allocation) != 0) {
    return Fine();
  }
  const Status failed = LastError();
  return failed.is(Failure::Unsupported)
             ? Status{Failure::Unsupported, failed.code, "room for the whole image cannot be reserved here"}
             : failed;
}

}  // namespace

// The DACL is the access list, carried where the volume keeps ACLs; the
// attributes stand where POSIX has its permission bits.
Identity WindowsOutput::GiveOldIdentity() {
  Identity given;
  given.access_list = KeepsAcls(new_file_) ? CopyDacl(found_.path, new_file_) : Fine();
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
// name holds the old file or the whole new one. Where the rename is refused
// while another program has the old file open (a virus scanner, an indexer,
// a preview), it is tried again for a moment, with the new file marked again
// during each pause; a refusal by permission is not waited for.
Status WindowsOutput::PutInPlace() {
  for (int attempt = 1;; ++attempt) {
    if (marked_ && !MarkForDeletion(new_file_, false)) {
      return LastError();
    }
    marked_ = false;
    Status renamed = RenameThroughHandle(new_file_, found_.path, posix_rename_);
    if (!renamed.ok() && posix_rename_ && LacksPosixRename(renamed)) {
      posix_rename_ = false;
      renamed = RenameThroughHandle(new_file_, found_.path, false);
    }
    if (renamed.ok()) {
      new_path_.clear();  // the file is the output now
      return new_file_.Close();
    }
    marked_ = MarkForDeletion(new_file_, true);
    const bool held =
        renamed.is(Failure::Busy) || (renamed.is(Failure::Denied) && found_.kind == OutputKind::Regular &&
                                      HeldElsewhere(found_.path.c_str()));
    // A holder may let go between the refusal and the look: a refusal with
    // nobody seen holding is tried again at once, a few times, before it
    // stands as one by permission.
    if (attempt == ReplaceTries || !(held || renamed.is(Failure::Denied))) {
      return renamed;
    }
    if (held) {
      Sleep(ReplacePause);
    }
  }
}

// The folder is opened by its own name, for adding files (which making the
// new file in it needed), and flushed, so that the new name is on disk. A
// file system that cannot flush a folder says so (Unsupported).
Status WindowsOutput::FlushFolder() {
  const File folder = Own(CreateFileW(FolderPath(found_.path).c_str(), FILE_ADD_FILE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.open()) {
    return LastError();
  }
  return FlushFileBuffers(Native(folder)) != 0 ? Fine() : LastError();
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
  found_.stream = Own(CreateFileW(found_.path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return found_.stream.open() ? Fine() : LastError();
}

// Room for the whole image is made before a byte changes (MakeRoom), and the
// free space of the volume is looked up for where it cannot be made.
Room WindowsOutput::ReserveRoom(std::uint64_t size) {
  Room room;
  if (found_.kind != OutputKind::Regular) {
    room.reserved = Failed(Failure::Unsupported, "a device");
    return room;
  }
  room.reserved = MakeRoom(found_.stream, size);
  ULARGE_INTEGER free{};
  if (GetDiskFreeSpaceExW(FolderPath(found_.path).c_str(), &free, nullptr, nullptr) != 0) {
    room.free_known = true;
    room.free = free.QuadPart;
  }
  return room;
}

Status WindowsOutput::WriteInPlace(ByteSpan image, std::size_t& reached) {
  Status result = WriteAll(found_.stream, image, reached);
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
