// What the new file is given of the old file's identity on Windows: its
// access list (the DACL) and, of the attributes that stand where POSIX has
// its permission bits, those the save's entries of the mode name, and where
// either is refused, whether the new file has the old one's all the same.
// Owner, label and extended attributes are not carried: the owner and the
// mandatory (integrity) label are looked up on both files and compared, for
// the save to decide, and Windows has no extended attributes that say who
// may use a file.
#include <aclapi.h>

#include <cstring>
#include <string_view>

#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// The attributes SetFileInformationByHandle (FileBasicInfo) can give a
// file, as Win32 names them.
struct NamedAttribute {
  std::string_view name;
  DWORD bit;
};
constexpr NamedAttribute SettableAttributes[] = {
    {"FILE_ATTRIBUTE_READONLY", FILE_ATTRIBUTE_READONLY},
    {"FILE_ATTRIBUTE_HIDDEN", FILE_ATTRIBUTE_HIDDEN},
    {"FILE_ATTRIBUTE_SYSTEM", FILE_ATTRIBUTE_SYSTEM},
    {"FILE_ATTRIBUTE_ARCHIVE", FILE_ATTRIBUTE_ARCHIVE},
    {"FILE_ATTRIBUTE_TEMPORARY", FILE_ATTRIBUTE_TEMPORARY},
    {"FILE_ATTRIBUTE_OFFLINE", FILE_ATTRIBUTE_OFFLINE},
    {"FILE_ATTRIBUTE_NOT_CONTENT_INDEXED", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
};

// The attributes that the entries of the mode in `carried` name.
DWORD KeptAttributes(CarriedAttributes carried) {
  DWORD kept = 0;
  for (const CarriedAttribute& entry : carried) {
    for (const NamedAttribute& attribute : SettableAttributes) {
      if (entry.part == CarriedAttribute::Part::Mode && attribute.name == entry.name) {
        kept |= attribute.bit;
      }
    }
  }
  return kept;
}

// Whether two DACLs (null for none) hold the same entries in the same order.
bool SameDacl(const ACL* one, const ACL* other) {
  if (one == nullptr || other == nullptr) {
    return one == other;
  }
  return one->AclSize == other->AclSize && std::memcmp(one, other, one->AclSize) == 0;
}

// Who may read and write the file: the old file's DACL, protected from its
// folder's inherited entries where the old one was. Refused, the new file's
// DACL is looked up: it may hold the old one's entries all the same.
Status CopyDacl(const File& old, const File& to, bool& same) {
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
    if (error != ERROR_SUCCESS) {
      PACL now = nullptr;
      PSECURITY_DESCRIPTOR now_descriptor = nullptr;
      same = GetSecurityInfo(Native(to), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now,
                             nullptr, &now_descriptor) == ERROR_SUCCESS &&
             SameDacl(dacl, now);
      LocalFree(now_descriptor);
    }
    LocalFree(descriptor);
  }
  return error == ERROR_SUCCESS ? Fine() : FromCode(error);
}

// A volume without ACLs (FAT32, exFAT) keeps none for any file. Where the
// volume does not say (GetVolumeInformationByHandleW fails), it is taken to
// keep them: the old file's is given, and a failure to give it is said.
bool KeepsAclsUnlessSaidNot(const File& file) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(Native(file), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) == 0 ||
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

// A security descriptor as GetSecurityInfo returns it, freed with LocalFree.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() { LocalFree(held_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR* out() { return &held_; }

 private:
  PSECURITY_DESCRIPTOR held_ = nullptr;
};

// The SID of the file's owner (OWNER_SECURITY_INFORMATION), or of its
// mandatory label (LABEL_SECURITY_INFORMATION: the SID of the SACL's
// SYSTEM_MANDATORY_LABEL_ACE, null where it has none). It points into
// `descriptor`.
Status ReadSid(const File& file, SECURITY_INFORMATION part, Descriptor& descriptor, PSID& sid) {
  PACL sacl = nullptr;
  const bool owner = part == OWNER_SECURITY_INFORMATION;
  const DWORD error = GetSecurityInfo(Native(file), SE_FILE_OBJECT, part, owner ? &sid : nullptr, nullptr,
                                      nullptr, owner ? nullptr : &sacl, descriptor.out());
  if (error != ERROR_SUCCESS || owner) {
    return error == ERROR_SUCCESS ? Fine() : FromCode(error);
  }
  sid = nullptr;
  for (DWORD at = 0; sacl != nullptr && at < sacl->AceCount; ++at) {
    void* ace = nullptr;
    if (GetAce(sacl, at, &ace) == 0) {
      return LastError();
    }
    if (static_cast<const ACE_HEADER*>(ace)->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      sid = &static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace)->SidStart;
      return Fine();
    }
  }
  return Fine();
}

// A part Windows does not carry (the new file has its own owner and label):
// said as not carried, and whether the new file's is the old one's (none on
// either counts as the same). A look-up that fails says what the system said.
Status CompareSids(const File& old, const File& now, SECURITY_INFORMATION part, bool& same) {
  Descriptor old_descriptor;
  Descriptor new_descriptor;
  PSID old_sid = nullptr;
  PSID new_sid = nullptr;
  if (Status read = ReadSid(old, part, old_descriptor, old_sid); !read.ok()) {
    return read;
  }
  if (Status read = ReadSid(now, part, new_descriptor, new_sid); !read.ok()) {
    return read;
  }
  same = old_sid == nullptr || new_sid == nullptr ? old_sid == new_sid : EqualSid(old_sid, new_sid) != 0;
  return FromCode(ERROR_NOT_SUPPORTED);
}

// The old file's security, read through a handle that may read nothing
// else of it: its owner and label compared with the new file's, its DACL
// given to it.
void GiveSecurity(const std::wstring& from, const File& to, Identity& given) {
  const File old =
      Own(CreateFileW(from.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!old.open()) {
    given.owner = given.access_list = given.label = LastError();
    return;
  }
  given.owner = CompareSids(old, to, OWNER_SECURITY_INFORMATION, given.owner_matches);
  given.access_list = CopyDacl(old, to, given.access_list_matches);
  given.label = CompareSids(old, to, LABEL_SECURITY_INFORMATION, given.label_matches);
}

}  // namespace

// Each part is given, or says why not; the save decides what a part that
// could not be given means.
Identity WindowsNewFile::SystemGiveOldIdentity(CarriedAttributes carried) {
  Identity given;
  const File& file = file_;
  if (found_.kind != OutputKind::Regular) {
    return given;  // no old file, nothing to give
  }
  if (KeepsAclsUnlessSaidNot(file)) {
    GiveSecurity(found_.path, file, given);
  } else {
    // No file there keeps an owner, a label or an access list of its own.
    given.owner = given.access_list = given.label = FromCode(ERROR_NOT_SUPPORTED);
    given.owner_matches = given.access_list_matches = given.label_matches = true;
  }
  const DWORD kept = KeptAttributes(carried);
  FILE_BASIC_INFO basic{};  // times left at 0 stay as they are
  basic.FileAttributes = found_.attributes & kept;
  if (basic.FileAttributes == 0) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  if (SetFileInformationByHandle(Native(file), FileBasicInfo, &basic, sizeof basic) == 0) {
    given.mode = LastError();
    FILE_BASIC_INFO now{};  // refused: the new file's attributes may be the old one's all the same
    given.mode_matches = GetFileInformationByHandleEx(Native(file), FileBasicInfo, &now, sizeof now) != 0 &&
                         (now.FileAttributes & kept) == (found_.attributes & kept);
  }
  return given;
}

}  // namespace pairswap::windows
