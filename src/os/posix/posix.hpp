// What the POSIX files of the seam share. Two kinds of system build on it:
// Linux (capability_linux.cpp: unnamed new files, folders opened by path
// only, /proc links, extended attributes) and plain POSIX
// (capability_generic.cpp: named new files only), chosen when building.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>

#include "os/file.hpp"
#include "os/fresh_name.hpp"
#include "os/holds_stops.hpp"
#include "os/system.hpp"

namespace pairswap::posix {

inline int Fd(const File& file) { return static_cast<int>(file.native()); }

// ----- what a platform may absorb (system.hpp lists each) -----

// EINTR: the call is made again. `call` returns a negative value where it
// failed, with errno set.
template <typename Call>
auto AgainIfInterrupted(const Call& call) {
  auto result = call();
  while (result < 0 && errno == EINTR) {
    result = call();
  }
  return result;
}

// A device that does not say its size: Linux BLKGETSIZE64 ENOTTY or EINVAL
// (a system or emulator without the request); plain POSIX lseek to its end
// ESPIPE or EINVAL.
inline bool SizeNotTold(int code) { return code == ENOTTY || code == EINVAL || code == ESPIPE; }

// ----- what a code means at the call that gave it -----

// The calls whose error codes mean something of their own there, each
// classified at that call (errors_posix.cpp); every other call's codes mean
// what FromCode says, at every call alike.
enum class Call {
  OpenUnnamed,   // openat with O_TMPFILE
  Create,        // openat with O_CREAT, for a fresh name
  Remove,        // unlinkat
  Rename,        // renameat
  ChangeOwner,   // fchown
  ChangeMode,    // fchmod
  SetAttribute,  // fsetxattr, fremovexattr
  Flush,         // fsync
  Allocate,      // fallocate
};
Status FromCodeAt(Call call, int code);
inline Status LastErrorAt(Call call) { return FromCodeAt(call, errno); }

// fsync, where a file system may say that this kind of file cannot be flushed.
Status Flush(const File& file);
// What the file system that holds `file` says is free for an ordinary user.
void LookUpFreeSpace(const File& file, Room& room);

// ----- what differs between Linux and plain POSIX -----

// A folder to work in by descriptor, which cannot be flushed through it: on
// Linux by path only (O_PATH), which needs no right to read it; on plain
// POSIX for searching only where the system has O_SEARCH, else for reading.
Status OpenFolder(int base, const std::string& path, File& folder);
// True where the file system of `file` stores no permission bits of its own
// for each file; false where the system cannot tell.
bool KeepsNoModes(const File& file);
// True when `folder` is in /proc, whose links stand for open files that
// may have no path (a pipe behind /dev/stdout).
bool IsProcFolder(const File& folder);
// The descriptor of this process that `name` in `folder` stands for
// (/proc/self/fd/N, which /dev/stdout and /dev/fd/N lead to), or -1.
int OwnDescriptor(const File& folder, const std::string& name);
// True when names can be added to `folder` but not removed (append-only);
// false where the system cannot tell. Needs no right to read the folder.
bool IsAppendOnly(const File& folder);
// A new file in `folder` that has no name, where the system, the file system
// and /proc (through which it is named later) allow one; Unsupported where
// they do not.
Status MakeUnnamedFile(const File& folder, mode_t mode, File& file);
// Gives a file made by MakeUnnamedFile the name `name` in `folder`.
bool LinkUnnamedFile(const File& file, const File& folder, const std::string& name);
// Copies the extended attributes that `carried` names, and says in `given`
// which of them could not be given.
void CopyExtendedAttributes(const File& from, const File& to, CarriedAttributes carried, Identity& given);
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
  Obstacle obstacle;
  File folder;              // the folder that holds the output (not for an output found open)
  std::string folder_path;  // where `folder` is, as the user's path leads there
  std::string name;         // the output within `folder`
  bool write_only = false;  // asked for: an existing regular output is opened for writing, not reading
  File old;                 // the existing output: open for reading; one found open, for writing
  struct stat old_info {};  // what `old` is
};

// Links are followed hop by hop; see find_output_posix.cpp.
Status FindOutput(const char* path, Found& found, std::string& link_target);

// The new file of a replacement: one descriptor, and its own name beside
// the output while it has one. A named file's name is removed only after it
// is closed (some network file systems refuse to remove an open file); an
// unnamed one goes with its descriptor.
class PosixNewFile final : public NewFile {
 public:
  // Makes it in the output's folder, with no name or the next fresh one.
  static Status Make(const Found& found, FreshNames& fresh, Naming naming, FirstAccess access,
                     std::unique_ptr<NewFile>& made);
  PosixNewFile(const Found& found, FreshNames& fresh, File file, std::string name);
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;
  ~PosixNewFile() override { LetGo(); }

  [[nodiscard]] Path Where() const override;

 private:
  Identity SystemGiveOldIdentity(CarriedAttributes carried) override;  // identity_posix.cpp
  Status SystemWrite(ByteSpan image) override { return WriteAll(file_, image); }
  Status SystemFlush() override { return posix::Flush(file_); }
  Status SystemName() override;
  Status SystemLinkAsOutput() override;
  Status SystemKeepOnClose() override { return Fine(); }  // no POSIX file is marked to go
  Status SystemPutInPlace(Replacing how) override;
  Status SystemTakeBack() override;
  Status SystemClose() override { return file_.Close(); }
  Discarded SystemDiscard() override;
  Status SystemRemoveName() override;
  Status SystemFlushFileSystem() override { return posix::FlushFileSystem(file_); }

  const Found& found_;  // the output's, which outlives this file
  FreshNames& fresh_;   // the output's, so that every try takes the next name
  File file_;
  std::string name_;  // its own name beside the output while it has one, or empty
};

// Writing into the output itself: the existing regular file opened for
// writing, or what was found open.
class PosixInPlace final : public InPlace {
 public:
  PosixInPlace(const Found& found, File file) : found_(found), file_(std::move(file)) {}

  Room LookUpRoom(std::uint64_t size) override;
  Status Write(ByteSpan image, std::size_t& reached) override;
  Status Flush() override { return posix::Flush(file_); }
  Status FlushFileSystem() override { return posix::FlushFileSystem(file_); }
  Status Close() override { return file_.Close(); }

 private:
  const Found& found_;  // what the output is; it outlives this
  File file_;
};

// The file system's behaviour that the save's order depends on, by its type.
Behaviour BehaviourOf(const File& folder);

class PosixOutput final : public HoldsStops<StopGuard> {
 public:
  explicit PosixOutput(Found found);

  [[nodiscard]] OutputKind Kind() const override { return found_.kind; }
  [[nodiscard]] Obstacle FoundObstacle() const override { return found_.obstacle; }
  bool FolderAppendOnly() override { return IsAppendOnly(found_.folder); }
  bool FolderRemoved() override;
  bool OutputOpenElsewhere() override { return false; }  // POSIX has no look that tells
  Behaviour FileSystemBehaviour() override { return BehaviourOf(found_.folder); }

  Status MakeNewFile(Naming naming, FirstAccess access, std::unique_ptr<NewFile>& made) override {
    return PosixNewFile::Make(found_, fresh_, naming, access, made);
  }
  Status CloseOldOutput() override { return found_.old.Close(); }
  Status FlushFolder() override;
  Status OpenInPlace(std::unique_ptr<InPlace>& opened) override;  // in_place_posix.cpp

 private:
  Found found_;
  FreshNames fresh_;
};

}  // namespace pairswap::posix
