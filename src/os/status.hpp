// The result of a step that touches the file system, in words the save's
// policy can decide on without knowing the platform.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "messages.hpp"

namespace pairswap {

// The kinds of failure the save tells apart. Each platform has one table of
// what its error codes mean at every call (errors_posix.cpp,
// errors_windows.cpp); a code whose meaning depends on the call is
// classified at that call, as the platform names it (POSIX: posix::Call).
enum class Failure : std::uint8_t {
  None,
  Missing,           // no such file or folder
  Denied,            // not allowed: permissions, attributes, another user's file
  Unsupported,       // the system or the file system cannot do this at all
  Busy,              // in use: a mount point, a running program
  SharingViolation,  // another program has it open and shares it not (Windows), and may let go
  CrossDevice,       // the names are on different file systems
  Exists,            // the name is taken
  NoSpace,           // the disk, a quota or a file-size limit is full
  ReadOnly,          // a read-only file system or medium
  IsDirectory,
  TooLarge,     // an input longer than an image
  TooSmall,     // a device with room for fewer bytes than an image: `bytes` is that room
  Stopped,      // a request to stop came first
  NameTooLong,  // a name or path longer than the system takes
  Other,
};

// A condition the system has its own words for, named by code that knows no
// platform (the save): each platform says it as it says its own code for it.
enum class Condition : std::uint8_t {
  None,
  NoSuchFile,     // ENOENT; ERROR_PATH_NOT_FOUND
  FileTooLarge,   // EFBIG; ERROR_FILE_TOO_LARGE
  DiskFull,       // ENOSPC; ERROR_DISK_FULL
  NotForWriting,  // EBADF; ERROR_ACCESS_DENIED: what a write through a descriptor open for reading says
};

// Either fine, or why a step failed: a kind, and the platform's error code
// (errno, GetLastError), a condition in the system's words, or a fixed text
// of the tool's own (messages.hpp). The caller knows which path it was about.
struct Status {
  Failure failure = Failure::None;
  std::uint32_t code = 0;
  const char* text = nullptr;
  const char* consequence = nullptr;  // what the failure left behind, where that needs saying
  std::uint64_t bytes = 0;            // a count the reason speaks of (TooSmall)
  Condition condition = Condition::None;

  [[nodiscard]] bool ok() const { return failure == Failure::None; }
  [[nodiscard]] bool is(Failure kind) const { return failure == kind; }
};

inline Status Fine() { return {}; }
inline Status Failed(Failure failure, const char* text) { return {failure, 0, text}; }

// The platform's error code as a Status, classified by the platform's table
// of what it means at every call.
Status FromCode(std::uint32_t code);
// The last error the platform reported (errno, GetLastError).
Status LastError();

// The condition as a failure of its kind, said in the platform's words.
inline Status SystemError(Condition condition) {
  const Failure failure = condition == Condition::NoSuchFile      ? Failure::Missing
                          : condition == Condition::NotForWriting ? Failure::Other
                                                                  : Failure::NoSpace;
  return {.failure = failure, .condition = condition};
}

// A step asked out of its order is a fault of the tool's own, never a
// message for its user: the run ends at once, before the step can do harm,
// and the test that asked it fails.
[[noreturn]] inline void OutOfOrder() { std::abort(); }

inline Status DirectoryError() { return Failed(Failure::IsDirectory, messages::IsADirectory); }
inline Status StoppedError() { return Failed(Failure::Stopped, messages::Stopped); }

}  // namespace pairswap
