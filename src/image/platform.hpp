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

// True when the tool's console is its own, that is when it was started by
// dropping files on it in Explorer (Windows). Never on POSIX.
bool OwnsConsole();

// ----- files -----

// Opens an existing file for reading; others may keep reading it.
Status OpenForReading(const PathChar* path, File& file);
Status Inspect(File file, FileInfo& info);
// Whether `path` names an existing file, and whether two paths name the same.
bool ExistsAsFile(const PathChar* path);
bool SameFile(const PathChar* one, const PathChar* other);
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

// What the output path names, found before anything is written.
struct Output {
  bool exists = false;
  bool direct = false;  // not a regular file: written through `file` as it is
  FileInfo info;        // of the existing output
  File file;            // the existing output, open for writing (Windows: a device only)
  File directory;       // POSIX: the folder that holds the output
  Path name;            // the output within `directory` (Windows: its full path)
};

// Finds what `path` names for writing, following links. An existing output
// must be one the user may write to; a directory is refused.
Status OpenOutput(const PathChar* path, Output& output);
// Closes what OpenOutput opened.
void CloseOutput(Output& output);

// The new image on its way to the output's place.
struct TempFile {
  File file;
  Path name;           // its name beside the output, once `named`
  File keep;           // POSIX: holds an unnamed file after `file` is closed
  bool named = false;  // has a name in the output's folder that must go on failure
};

// The steps of a replacement, in order; the one that failed decides whether
// the old file is overwritten in place instead (AllowsInPlace).
enum class SaveStep { Create, Owner, Write, Mode, Flush, Close, Link, Rename };

// A new, empty file in the output's folder, without a name where the file
// system allows that (a stop then leaves nothing behind). `named` asks for a
// named file whatever the file system can do.
Status CreateTemp(const Output& output, bool named, TempFile& temp);
// The new file gets the old one's owner and group. Fails when they cannot be
// kept: a save never hands a file to somebody else.
Status KeepOwner(const Output& output, const TempFile& temp);
// The old file's extended attributes and mode, where the file system keeps them.
Status CarryOver(const Output& output, const TempFile& temp);
// Closes the file; an unnamed one stays reachable for NameTemp.
Status CloseTemp(TempFile& temp);
// Gives an unnamed file its name beside the output.
Status NameTemp(const Output& output, TempFile& temp);
// Puts the finished file in the output's place in one step. The old file is
// let go first: freeing it then costs less than after the rename.
Status CommitTemp(Output& output, TempFile& temp);
// Opens the existing output for writing again, for the in-place fallback.
Status ReopenOutput(Output& output);
// Closes what the replacement holds, and removes the new file's name unless
// it has become the output's.
void DiscardTemp(const Output& output, TempFile& temp);
// Makes the new name durable.
Status FlushDirectory(const Output& output);
// True when an existing output may still be written in place after `step`
// failed this way: the folder would not take a new file or a rename, or the
// owner could not be kept. Every other failure leaves the old file alone.
bool AllowsInPlace(SaveStep step, const Status& status);
// True when the unnamed file could not be named (no /proc): the save is
// started again with a named file.
bool NeedsNamedTemp(SaveStep step, const Status& status);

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
  // The work is done: a request that came too late to stop it is dropped,
  // so that a run ended by a stop always means the old file was kept.
  void Dismiss() const;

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
// True when a status says that the path does not exist.
bool IsMissing(const Status& status);
// The reason a status gives, in the platform's words.
Path ErrorText(const Status& status);
// ASCII text in the platform's path characters.
Path Widen(const char* ascii);
// Writes a whole message to standard error, readable on the platform's
// console. If standard error is gone there is nobody left to tell.
void WriteError(const Path& message);

}  // namespace pairswap
