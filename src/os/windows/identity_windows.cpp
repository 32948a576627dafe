// What the new file is given of the old file's identity on Windows: its
// access list (the DACL) and the attributes that stand where POSIX has its
// permission bits. Owner, label and extended attributes are not carried:
// Windows has no extended attributes that say who may use a file.
#include <aclapi.h>

#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// The attributes a replaced file keeps; a read-only one is an obstacle
// found before this.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Who may read and write the file: the old file's DACL, protected from its
// folder's inherited entries where the old one was.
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

// A volume without ACLs (FAT32, exFAT) keeps none for any file. Where the
// volume does not say, it is taken to keep them.
bool KeepsAcls(const File& file) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(Native(file), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) == 0 ||
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

}  // namespace

// Each part is given, or says why not; the save decides what a part that
// could not be given means.
Identity WindowsNewFile::SystemGiveOldIdentity(CarriedAttributes /*carried*/) {
  Identity given;
  const File& file = file_;
  if (found_.kind != OutputKind::Regular) {
    return given;  // no old file, nothing to give
  }
  if (KeepsAcls(file)) {
    given.access_list = CopyDacl(found_.path, file);
  } else {
    given.access_list = FromCode(ERROR_NOT_SUPPORTED);  // the old file has none either
    given.access_list_matches = true;
  }
  FILE_BASIC_INFO basic{};  // times left at 0 stay as they are
  basic.FileAttributes = found_.attributes & KeptAttributes;
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  if (SetFileInformationByHandle(Native(file), FileBasicInfo, &basic, sizeof basic) == 0) {
    given.mode = LastError();
  }
  return given;
}

}  // namespace pairswap::windows
