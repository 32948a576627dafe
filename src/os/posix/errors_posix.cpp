// What POSIX error codes mean to the save: the one table of what a code
// means at every call, and the calls whose codes mean something of their
// own there (os/posix/posix.hpp names them).
#include <cerrno>
#include <cstring>

#include "os/posix/posix.hpp"

namespace pairswap {

namespace {

Failure Classify(int code) {
  switch (code) {
    case 0:
      return Failure::None;
    case ENOENT:
      return Failure::Missing;
    case EACCES:
      return Failure::Denied;
    // ENOTSUP is EOPNOTSUPP on Linux; elsewhere they may differ.
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return Failure::Unsupported;
    case EBUSY:
    case ETXTBSY:
      return Failure::Busy;
    case EXDEV:
      return Failure::CrossDevice;
    case EEXIST:
      return Failure::Exists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Failure::NoSpace;
    case EISDIR:
      return Failure::IsDirectory;
    case EROFS:
      return Failure::ReadOnly;
    case ENAMETOOLONG:
      return Failure::NameTooLong;
    default:
      return Failure::Other;
  }
}

// The code whose text says the condition.
int CodeOf(Condition condition) {
  switch (condition) {
    case Condition::None:
      break;
    case Condition::NoSuchFile:
      return ENOENT;
    case Condition::FileTooLarge:
      return EFBIG;
    case Condition::DiskFull:
      return ENOSPC;
    case Condition::NotForWriting:
      return EBADF;
  }
  return 0;
}

// What a code means at one call, where that is not what it means at every
// call: EPERM is a refusal by permission at the calls that change what a
// user may be refused (names in a folder, an owner, a mode, an attribute);
// EINVAL and ENOSYS say that a call is not offered only where they have no
// other meaning there. Elsewhere they are faults, said as the system said
// them.
struct AtCall {
  posix::Call call;
  int code;
  Failure failure;
};
constexpr AtCall CallTable[] = {
    {posix::Call::OpenUnnamed, EISDIR, Failure::Unsupported},   // a kernel before O_TMPFILE
    {posix::Call::OpenUnnamed, EINVAL, Failure::Unsupported},   // a file system without it
    {posix::Call::OpenUnnamed, EPERM, Failure::Denied},         // an immutable folder
    {posix::Call::Create, EPERM, Failure::Denied},              // an immutable folder
    {posix::Call::Remove, EPERM, Failure::Denied},              // a sticky or append-only folder
    {posix::Call::Rename, EPERM, Failure::Denied},              // a sticky, immutable or append-only folder
    {posix::Call::Rename, ENOSYS, Failure::Unsupported},        // FUSE without rename
    {posix::Call::ChangeOwner, EPERM, Failure::Denied},         // anyone but root
    {posix::Call::ChangeOwner, EINVAL, Failure::Unsupported},   // an owner this user namespace cannot name
    {posix::Call::ChangeOwner, ENOSYS, Failure::Unsupported},   // FUSE
    {posix::Call::ChangeMode, EPERM, Failure::Denied},          // the kernel's vfat and exfat
    {posix::Call::ChangeMode, ENOSYS, Failure::Unsupported},    // FUSE
    {posix::Call::SetAttribute, EPERM, Failure::Denied},        // a label or ACL this user may not set
    {posix::Call::SetAttribute, EINVAL, Failure::Unsupported},  // a value the file system cannot hold
    {posix::Call::Flush, EINVAL, Failure::Unsupported},  // a pipe, socket or device; a folder it cannot flush
    {posix::Call::Allocate, ENOSYS, Failure::Unsupported},  // a kernel without fallocate
};

}  // namespace

// Code 0 becomes Other, not None, so a status built here always names a failure.
Status FromCode(std::uint32_t code) {
  const Failure failure = Classify(static_cast<int>(code));
  return {failure == Failure::None ? Failure::Other : failure, code, nullptr};
}

// Call it straight after the failed call, before another can change errno.
Status LastError() { return FromCode(static_cast<std::uint32_t>(errno)); }

Status posix::FromCodeAt(Call call, int code) {
  Status status = FromCode(static_cast<std::uint32_t>(code));
  for (const AtCall& entry : CallTable) {
    if (entry.call == call && entry.code == code) {
      status.failure = entry.failure;
    }
  }
  return status;
}

// A fixed text wins, then the condition, then the system code: DiskFull reads as ENOSPC does,
// whatever the code holds.
std::string ErrorText(const Status& status) {
  if (status.text != nullptr) {
    return status.text;
  }
  return std::strerror(status.condition != Condition::None ? CodeOf(status.condition)
                                                           : static_cast<int>(status.code));
}

}  // namespace pairswap
