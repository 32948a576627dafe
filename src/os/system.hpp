// What the run asks of the operating system beyond reading its input, at the
// level of intent: the console, and the output with the operations that
// replace it. Each platform implements all of it (system_posix.cpp,
// system_windows.cpp); the tests put a fake in its place to check the save's
// decisions. The decisions themselves (replace, write in place, or write a
// stream; what to do when a step fails) are made in files/save.cpp.
#pragma once

#include <cstdint>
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

// How the new file of a replacement may come into being.
enum class Naming {
  Unnamed,  // only with no name until it is put in place: Unsupported where the system cannot
  Any,      // with no name where the system can, with a fresh name beside the output elsewhere
};

// What the new file could not be given of the old file's identity, part by
// part: each is Fine where it was given (or there was nothing to give), or
// why not. A medium that stores no such part (permission bits on FAT) counts
// as given: the platform says why at its one call.
struct Identity {
  Status owner;            // owner and group
  Status mode;             // permission bits
  Status access_list;      // the access control list
  Status label;            // the security label (SELinux, SMACK)
  Status user_attributes;  // user.* extended attributes
};

// What the file system says about room for `size` bytes written over the
// output, found without changing it.
struct Room {
  // Fine: the blocks are allocated; Unsupported: the file system cannot
  // allocate them ahead; anything else: it refused (no space, a quota).
  Status reserved;
  // Every overwritten block takes a new one (Btrfs, ZFS): an allocation ahead
  // does not cover an overwrite.
  bool copy_on_write = false;
  bool free_known = false;
  std::uint64_t free = 0;                 // bytes an ordinary user may still fill there
  std::uint64_t size_limit = UINT64_MAX;  // the largest file this process may write
  // Where the image will start: 0, or for a stream the descriptor's offset
  // (the file's end where it appends).
  std::uint64_t offset = 0;
  // A device holds `capacity` bytes and no more; 0 where it does not say.
  std::uint64_t capacity = 0;
};

// One output path, found, for one save. It reports what it finds and what
// each step did; it decides nothing (files/save.cpp does). Destroying it
// removes a new file that was not put in place, where it still can, closes
// what it holds, and then lets a request to stop that was held back take
// effect.
class Output {
 public:
  virtual ~Output() = default;

  [[nodiscard]] virtual OutputKind Kind() const = 0;

  // Holds back requests to stop (signals; Ctrl+C and closing the console)
  // until this output is destroyed, when one that came meanwhile ends the
  // process. StopRequested tells whether one came that will.
  virtual void HoldStops() = 0;
  [[nodiscard]] virtual bool StopRequested() const = 0;

  // Facts about the output's folder, looked up when asked. KeepsEveryName:
  // names can be added to it but none removed or renamed away (append-only);
  // false where the system cannot tell. Removed: it was deleted (a working
  // folder removed under the shell).
  virtual bool FolderKeepsEveryName() = 0;
  virtual bool FolderRemoved() = 0;

  // The replacement, in order. The new file is made beside the output; it is
  // given the old file's identity; written, flushed and closed; put in the
  // output's place in one step; and last the folder is flushed, so that the
  // new name is on disk.
  virtual Status MakeNewFile(Naming naming) = 0;
  virtual Identity GiveOldIdentity() = 0;
  virtual Status WriteNewFile(ByteSpan image) = 0;
  virtual Status PutInPlace() = 0;
  virtual Status FlushFolder() = 0;
  // Removes the new file, unless it has become the output. A failure means
  // that its name is still there: NewFilePath says where.
  virtual Status DiscardNewFile() = 0;
  [[nodiscard]] virtual Path NewFilePath() const = 0;

  // Writing into the output itself. OpenInPlace opens an existing file for
  // writing (a stream or a pipe is found open). ReserveRoom, for a regular
  // file or a stream, tries to allocate room for `size` bytes from where the
  // image will start without changing the output, and says what the file
  // system or the device offers. WriteInPlace then writes the image from the
  // file's start, cuts a regular file to the image's length and flushes it;
  // a stream or a pipe gets the image where it stands. `reached` says how
  // many of the image's bytes reached the output, also when it fails.
  virtual Status OpenInPlace() = 0;
  virtual Room ReserveRoom(std::uint64_t size) = 0;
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
