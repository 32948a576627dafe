// What the run asks of the operating system beyond reading its input, at the
// level of intent: the console, and the output with the operations that
// replace it. Each platform implements all of it (system_posix.cpp,
// system_windows.cpp); the tests put a fake in its place to check the save's
// decisions. The decisions themselves (replace, write in place, or write a
// stream; what to do when a step fails) are made in files/save.cpp.
#pragma once

#include <memory>

#include "os/file.hpp"
#include "os/path.hpp"
#include "os/status.hpp"

namespace pairswap {

enum class OutputKind {
  New,      // nothing there yet: a new file is made
  Regular,  // an existing regular file: replaced, or written in place
  Stream,   // written as it is, and what is written stays: a device, or one
            // of the process's own descriptors that is a regular file
  Pipe,     // written as it is, and what is written passes on to a reader: a
            // pipe, FIFO, socket or terminal
};

// One output path, found, for one save. Destroying it discards a new file
// that was not put in place, closes what it holds, and then lets a request
// to stop that was held back take effect.
class Output {
 public:
  virtual ~Output() = default;

  [[nodiscard]] virtual OutputKind Kind() const = 0;

  // Holds back requests to stop (signals; Ctrl+C and closing the console)
  // until this output is destroyed, when one that came meanwhile ends the
  // process. StopRequested tells whether one came that will.
  virtual void HoldStops() = 0;
  [[nodiscard]] virtual bool StopRequested() const = 0;

  // The replacement, in order. The new file is made beside the output, with
  // no name where the system allows that; it is given the old file's owner,
  // attributes and permissions; written, flushed and closed; put in the
  // output's place in one step; and last the folder is flushed, so that the
  // new name is on disk.
  virtual Status MakeNewFile() = 0;
  virtual Status GiveOldIdentity() = 0;
  virtual Status WriteNewFile(ByteSpan image) = 0;
  virtual Status PutInPlace() = 0;
  virtual Status FlushFolder() = 0;
  // Removes the new file, unless it has become the output.
  virtual void DiscardNewFile() = 0;

  // Writing into the output itself. OpenInPlace opens it for writing and,
  // for a regular file or a device, makes sure that the whole image will fit
  // (the disk, quotas and file-size limits; a device's size) before a byte
  // of it changes. WriteInPlace then writes the image from the file's start,
  // cuts a regular file to the image's length and flushes it; a stream or a
  // pipe (a device, FIFO, pipe, one of the process's own descriptors) gets
  // the image where it stands. `reached` says how many of the image's bytes
  // reached the output, also when it fails.
  virtual Status OpenInPlace(std::uint64_t size) = 0;
  virtual Status WriteInPlace(ByteSpan image, std::size_t& reached) = 0;
};

class System {
 public:
  virtual ~System() = default;

  // True when the tool was started by dropping files on it in Explorer
  // (Windows). Never on POSIX.
  virtual bool StartedByDrop() = 0;
  // Before a failed run ends: where the tool's console window would vanish
  // with its message, waits for Enter.
  virtual void HoldConsoleOnFailure() = 0;
  // Writes a whole message to standard error, readable on the platform's
  // console. If standard error is gone there is nobody left to tell.
  virtual void WriteError(const Path& message) = 0;

  // Whether `path` names an existing file, and whether two paths name the same.
  virtual bool ExistsAsFile(const PathChar* path) = 0;
  virtual bool SameFile(const PathChar* one, const PathChar* other) = 0;

  // Finds what `path` names for writing, following links. An existing output
  // must be one the user may write to; a directory is refused. Where a
  // failure is about the target of a link that `path` leads through, not the
  // path itself, `target` names it.
  virtual Status FindOutput(const PathChar* path, std::unique_ptr<Output>& output, Path& target) = 0;
};

// The system the tool runs on; main owns it.
std::unique_ptr<System> PlatformSystem();

// The platform's text for a status's reason.
Path ErrorText(const Status& status);

}  // namespace pairswap
