// The one table of POSIX error codes: what each means to the save.
#include <cerrno>
#include <cstring>

#include "os/system.hpp"

namespace pairswap {

namespace {

Failure Classify(int code) {
  switch (code) {
    case 0:
      return Failure::None;
    case ENOENT:
      return Failure::Missing;
    case EACCES:
    case EPERM:
      return Failure::Denied;
    // ENOTSUP is EOPNOTSUPP on Linux; elsewhere they may differ.
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS:
    case EINVAL:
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
  }
  return 0;
}

}  // namespace

Status FromCode(std::uint32_t code) {
  const Failure failure = Classify(static_cast<int>(code));
  return {failure == Failure::None ? Failure::Other : failure, code, nullptr};
}

Status LastError() { return FromCode(static_cast<std::uint32_t>(errno)); }

std::string ErrorText(const Status& status) {
  if (status.text != nullptr) {
    return status.text;
  }
  return std::strerror(status.condition != Condition::None ? CodeOf(status.condition)
                                                           : static_cast<int>(status.code));
}

}  // namespace pairswap
