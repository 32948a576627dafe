// What a POSIX error code means to the save, at each call that gives it: a
// code whose meaning depends on the call is classified there, every other
// as at every call, and the words are always the system's own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "os/posix/posix.hpp"

namespace pairswap::testing {
namespace {

using posix::Call;

struct Classified {
  const char* name;
  std::optional<Call> call;  // none: any call that classifies no code of its own
  int code;
  Failure failure;
};

// One process for the whole table: each row is a lookup, and a process of
// its own would cost CI more than all of them.
constexpr Classified Rows[] = {
    // EINVAL: not offered where the call has no other meaning for it, a
    // fault anywhere else (a write, a rename, an allocation's bounds).
    Classified{"UnnamedFileInvalidIsNotOffered", Call::OpenUnnamed, EINVAL, Failure::Unsupported},
    Classified{"UnnamedFileIsDirectoryIsNotOffered", Call::OpenUnnamed, EISDIR, Failure::Unsupported},
    Classified{"FlushInvalidIsNotOffered", Call::Flush, EINVAL, Failure::Unsupported},
    Classified{"OwnerInvalidIsNotOffered", Call::ChangeOwner, EINVAL, Failure::Unsupported},
    Classified{"AttributeInvalidIsNotOffered", Call::SetAttribute, EINVAL, Failure::Unsupported},
    Classified{"RenameInvalidIsAFault", Call::Rename, EINVAL, Failure::Other},
    Classified{"AllocationInvalidIsAFault", Call::Allocate, EINVAL, Failure::Other},
    Classified{"ModeInvalidIsAFault", Call::ChangeMode, EINVAL, Failure::Other},
    Classified{"InvalidElsewhereIsAFault", std::nullopt, EINVAL, Failure::Other},
    // ENOSYS: not offered by FUSE or the kernel where the call may lack
    // it; elsewhere (a write through FUSE) a fault.
    Classified{"ModeNotImplementedIsNotOffered", Call::ChangeMode, ENOSYS, Failure::Unsupported},
    Classified{"OwnerNotImplementedIsNotOffered", Call::ChangeOwner, ENOSYS, Failure::Unsupported},
    Classified{"RenameNotImplementedIsNotOffered", Call::Rename, ENOSYS, Failure::Unsupported},
    Classified{"AllocationNotImplementedIsNotOffered", Call::Allocate, ENOSYS, Failure::Unsupported},
    Classified{"FlushNotImplementedIsAFault", Call::Flush, ENOSYS, Failure::Other},
    Classified{"NotImplementedElsewhereIsAFault", std::nullopt, ENOSYS, Failure::Other},
    // EPERM: a refusal where the call changes what a user may be refused.
    Classified{"OwnerNotPermittedIsDenied", Call::ChangeOwner, EPERM, Failure::Denied},
    Classified{"ModeNotPermittedIsDenied", Call::ChangeMode, EPERM, Failure::Denied},
    Classified{"AttributeNotPermittedIsDenied", Call::SetAttribute, EPERM, Failure::Denied},
    Classified{"RenameNotPermittedIsDenied", Call::Rename, EPERM, Failure::Denied},
    Classified{"RemovalNotPermittedIsDenied", Call::Remove, EPERM, Failure::Denied},
    Classified{"CreateNotPermittedIsDenied", Call::Create, EPERM, Failure::Denied},
    Classified{"UnnamedFileNotPermittedIsDenied", Call::OpenUnnamed, EPERM, Failure::Denied},
    Classified{"FlushNotPermittedIsAFault", Call::Flush, EPERM, Failure::Other},
    Classified{"NotPermittedElsewhereIsAFault", std::nullopt, EPERM, Failure::Other},
    // What holds at every call holds at a call with codes of its own.
    Classified{"AccessDeniedIsDeniedEverywhere", Call::Rename, EACCES, Failure::Denied},
    Classified{"NotSupportedIsNotOfferedEverywhere", Call::Allocate, EOPNOTSUPP, Failure::Unsupported},
    Classified{"FullIsFullEverywhere", Call::Allocate, ENOSPC, Failure::NoSpace},
    Classified{"ReadOnlyFlushIsReadOnly", Call::Flush, EROFS, Failure::ReadOnly},
    Classified{"BusyRenameIsBusy", Call::Rename, EBUSY, Failure::Busy},
    Classified{"IoErrorIsAFaultEverywhere", Call::ChangeMode, EIO, Failure::Other},
};

TEST(Classification, IsTheCallsAndSaysWhatTheSystemSaid) {
  for (const Classified& row : Rows) {
    SCOPED_TRACE(row.name);
    const Status status =
        row.call ? posix::FromCodeAt(*row.call, row.code) : FromCode(static_cast<std::uint32_t>(row.code));
    EXPECT_EQ(status.failure, row.failure);
    EXPECT_EQ(status.code, static_cast<std::uint32_t>(row.code));
    EXPECT_EQ(ErrorText(status), std::strerror(row.code));
  }
}

}  // namespace
}  // namespace pairswap::testing
