// The seam between the tool and the operating system: every system call the
// tool makes is behind these declarations. platform_posix.cpp implements them
// for Linux and other POSIX systems, platform_windows.cpp for Windows; the
// steps above (load, save, report, the run) are the same on both.
//
// Paths are the platform's own, passed through untouched: bytes on POSIX,
// UTF-16 on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

#include "image/status.hpp"

namespace pairswap {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using Path = std::basic_string<PathChar>;

// An open file: a descriptor on POSIX, a HANDLE on Windows.
struct File {
  std::intptr_t handle = -1;
  [[nodiscard]] bool open() const { return handle != -1; }
};

enum class FileKind {
  Regular,
  Directory,
  Device,  // anything else that can be opened: a device, FIFO, pipe or console
};

struct FileInfo {
  FileKind kind = FileKind::Regular;
  std::uint64_t size = 0;
  // What a replacement must keep or respect: owner, group and permission
  // bits on POSIX; on Windows `mode` holds the file attributes.
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
};

// ----- process -----

// Settles how the process meets the platform before any step runs.
void PrepareProcess();

// On a failure, before the process ends: where the tool's console window
// would vanish with its message (Windows, started by dropping a file on the
// icon), waits for Enter. Elsewhere it does nothing.
void HoldConsoleOnFailure();

// ----- files -----

// Opens an existing file for reading; others may keep reading it.
Status OpenForReading(const PathChar* path, File& file);
// Opens an existing file for writing, without truncating it.
Status OpenForWriting(const PathChar* path, File& file);
Status Inspect(File file, FileInfo& info);
// One read or write call; interrupted calls are retried. `done` is 0 at the
// end of the input.
Status ReadSome(File file, std::uint8_t* data, std::size_t size, std::size_t& done);
Status WriteSome(File file, const std::uint8_t* data, std::size_t size, std::size_t& done);
// Makes the written data durable. A device that cannot be flushed is fine.
Status FlushFile(File file, FileKind kind);
Status TruncateFile(File file, std::uint64_t size);
// A failed close is a failure: a lost write may be reported only here. The
// file is closed either way.
Status CloseFile(File file);

// ----- replacing the output -----

struct Output {
  Path target;  // the file to write: the path given, links followed
  bool exists = false;
  FileInfo info;  // of the existing target
  File device;    // open for writing when the target is a device
};

// Finds what `path` names for writing. An existing output must be one the
// user may write to; a directory is refused.
Status InspectOutput(const PathChar* path, Output& output);
// Creates a new, empty, private file in the directory of `target`.
Status CreateTempBeside(const Path& target, Path& temp, File& file);
// Gives the new file what the replaced one had (owner and mode on POSIX), or
// what a newly made file gets when `old` is null.
Status CarryOver(File file, const FileInfo* old);
// Puts the finished temporary file in the target's place in one step. On
// failure the temporary file is removed, unless it is all that is left of
// the output.
Status CommitTemp(const Path& temp, const Output& output);
void RemoveFile(const Path& path);
// True when a failure to make or rename a file beside the target meant that
// its directory takes no new entries, though the target may be writable.
bool DirectoryRefused(const Status& status);

// Holds back requests to stop the process (signals on POSIX, Ctrl+C and
// closing the console on Windows) while a file is replaced, so that a stop
// never leaves a temporary file behind. A request that comes meanwhile is
// remembered; `Interrupted` tells whether one came, and the destructor then
// ends the process as the request would have.
class StopGuard {
 public:
  StopGuard();
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  [[nodiscard]] bool Interrupted() const;

 private:
#ifndef _WIN32
  sigset_t held_{};
  sigset_t previous_{};
#endif
};

// ----- errors -----

Status DirectoryError();
Status OutOfMemory();
Status InterruptedError();
// The reason a status gives, in the platform's words.
Path ErrorText(const Status& status);
// ASCII text in the platform's path characters.
Path Widen(const char* ascii);
// Writes a whole message to standard error, readable on the platform's
// console. If standard error is gone there is nobody left to tell.
void WriteError(const Path& message);

}  // namespace pairswap
