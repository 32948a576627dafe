// What the POSIX files of the seam share. Two kinds of system build on it:
// Linux (capability_linux.cpp: unnamed new files, folders opened by path
// only, /proc links, extended attributes) and plain POSIX
// (capability_generic.cpp: named new files only), chosen when building.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "os/file.hpp"
#include "os/holds_stops.hpp"
#include "os/system.hpp"

namespace pairswap::posix {

inline int Fd(const File& file) { return static_cast<int>(file.native()); }

// fsync, where a file system may say that this kind of file cannot be flushed.
Status Flush(const File& file);
// What the file system that holds `file` says is free for an ordinary user.
void LookUpFreeSpace(const File& file, Room& room);

// ----- what differs between Linux and plain POSIX -----

// A folder to work in by descriptor. Readable where the user may read it;
// `readable` says whether it is (only then can it be flushed itself).
Status OpenFolder(int base, const std::string& path, File& folder, bool& readable);
// True when `folder` is in /proc, whose links stand for open files that
// may have no path (a pipe behind /dev/stdout).
bool IsProcFolder(const File& folder);
// The descriptor of this process that `name` in `folder` stands for
// (/proc/self/fd/N, which /dev/stdout and /dev/fd/N lead to), or -1.
int OwnDescriptor(const File& folder, const std::string& name);
// True when names can be added to `folder` but not removed (append-only);
// false where the system cannot tell. Needs no right to read the folder.
bool KeepsEveryName(const File& folder);
// A new file in `folder` that has no name, or a closed File where the
// system or the file system cannot make one; a failure that says no more
// than that is classed Unsupported.
Status MakeUnnamedFile(const File& folder, mode_t mode, File& file);
// Gives a file made by MakeUnnamedFile the name `name` in `folder`.
bool LinkUnnamedFile(const File& file, const File& folder, const std::string& name);
// Copies the extended attributes that say who may use the file and how, and
// says in `given` which of them could not be given.
void CopyExtendedAttributes(const File& from, const File& to, Identity& given);
// Flushes the whole file system that holds `file`, for a folder that cannot
// be flushed by itself.
Status FlushFileSystem(const File& file);
// Allocates room for `size` bytes from `offset` in `file` without changing
// its content or length, where the file system can, and says what the file
// system offers.
Room ReserveRoom(const File& file, std::uint64_t offset, std::uint64_t size);
// The size of the block device open as `file`; 0 where the system does not
// tell.
Status DeviceSize(const File& file, std::uint64_t& size);

// ----- holding back requests to stop -----

// While it lives, every signal that would end the process is held back,
// except the faults that the process itself causes; one that came meanwhile
// takes effect when it goes.
class StopGuard {
 public:
  StopGuard();
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  [[nodiscard]] bool Requested() const;

 private:
  sigset_t held_{};
  sigset_t previous_{};
};

// ----- the output -----

struct Found {
  OutputKind kind = OutputKind::New;
  File folder;              // the folder that holds the output (not for a stream)
  std::string folder_path;  // where `folder` is, as the user's path leads there
  bool folder_readable = false;
  std::string name;         // the output within `folder`
  File old;                 // the existing output: open for reading; a stream or pipe, for writing
  struct stat old_info {};  // what `old` is
};

// Links are followed hop by hop; see find_output_posix.cpp.
Status FindOutput(const char* path, Found& found, std::string& target);

class PosixOutput final : public HoldsStops<StopGuard> {
 public:
  explicit PosixOutput(Found found) : found_(std::move(found)) {}
  ~PosixOutput() override;
  PosixOutput(const PosixOutput&) = delete;
  PosixOutput& operator=(const PosixOutput&) = delete;

  [[nodiscard]] OutputKind Kind() const override { return found_.kind; }
  bool FolderKeepsEveryName() override;
  bool FolderRemoved() override;
  Status MakeNewFile(Naming naming) override;
  Identity GiveOldIdentity() override;
  Status WriteNewFile(ByteSpan image) override;
  Status PutInPlace() override;
  Status FlushFolder() override;
  Status DiscardNewFile() override;
  [[nodiscard]] Path NewFilePath() const override;
  Status OpenInPlace() override;
  Room ReserveRoom(std::uint64_t size) override;
  Status WriteInPlace(ByteSpan image, std::size_t& reached) override;

 private:
  Status NameNewFile(const File& file);
  Status FlushNamedOutput();

  Found found_;
  File new_file_;         // while the new image is written
  File new_kept_;         // after it is closed: to name it, and to flush it under its final name
  std::string new_name_;  // its name beside the output, while it has one of its own
  bool unnamed_ = false;
  bool made_unnamed_ = false;  // the file system makes unnamed files
};

}  // namespace pairswap::posix
