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
#include "os/fresh_name.hpp"
#include "os/holds_stops.hpp"
#include "os/system.hpp"

namespace pairswap::posix {

inline int Fd(const File& file) { return static_cast<int>(file.native()); }

// fsync, where a file system may say that this kind of file cannot be flushed.
Status Flush(const File& file);
// What the file system that holds `file` says is free for an ordinary user.
void LookUpFreeSpace(const File& file, Room& room);

// ----- what differs between Linux and plain POSIX -----

// A folder to work in by descriptor: on Linux by path only (O_PATH), which
// needs no right to read it; on plain POSIX open for reading.
Status OpenFolder(int base, const std::string& path, File& folder);
// fsync of `folder`, so that names made in it are on disk: on Linux through
// a descriptor opened for reading for it, EACCES where the user may not read
// the folder.
Status FlushFolder(const File& folder);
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

// The new file of a replacement, owned: one descriptor, and one state, from
// which what closing, flushing and removing it do follows. Its steps are
// named as the seam names them (os/system.hpp).
//
//   None --Make(Unnamed)--> Unnamed --Name--> Named --PutInPlace--> InPlace
//        \-Make(Fresh)----------------------/                       /
//   Unnamed --LinkAsOutput (the output's name, in one step)--------/
//   InPlace --TakeBack (its name removed)--> Discarded
//   Unnamed --Discard (closed; it had no name)--> Discarded
//   Named --Discard (closed)--> NameLeft --RemoveName--> Discarded
//
// Its descriptor stays open until Close or Discard. A Named file's name is
// removed only after it is closed (some network file systems refuse to
// remove an open file); an Unnamed one goes with its descriptor. An InPlace
// file is the output and is never removed but by TakeBack.
class NewFile {
 public:
  enum class State { None, Unnamed, Named, InPlace, NameLeft, Discarded };

  NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Cleanup after an early return or a stop, not a decision: what is not
  // the output is let go of, and a name it leaves removed where it can be.
  ~NewFile() {
    if (Discard() == Discarded::NameLeft) {
      (void)RemoveName();
    }
  }

  // Makes it with no name, or with the next fresh name (Exists where that
  // one is taken).
  Status Make(const Found& found, Naming naming, FirstAccess access);
  Status Write(ByteSpan image) { return WriteAll(file_, image); }
  Status Flush() { return posix::Flush(file_); }
  // Gives an unnamed file the next fresh name (Exists where it is taken).
  Status Name();
  Status LinkAsOutput(const std::string& name);
  // One rename over `name`; readers of the old file keep it either way.
  Status PutInPlace(const std::string& name, Replacing how);
  // Once it is the output named `name`: removes that name.
  Status TakeBack(const std::string& name);
  Status Close() { return file_.Close(); }
  Discarded Discard();
  Status RemoveName();
  [[nodiscard]] const File& file() const { return file_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  const File* folder_ = nullptr;  // the output's, which outlives this file
  File file_;
  std::string name_;  // its own name beside the output while it has one, or empty
  FreshNames fresh_;
  State state_ = State::None;
};

// The file system's behaviour that the save's order depends on, by its type.
Behaviour BehaviourOf(const File& folder);

class PosixOutput final : public HoldsStops<StopGuard> {
 public:
  explicit PosixOutput(Found found) : found_(std::move(found)) {}
  PosixOutput(const PosixOutput&) = delete;
  PosixOutput& operator=(const PosixOutput&) = delete;
  ~PosixOutput() override = default;

  [[nodiscard]] OutputKind Kind() const override { return found_.kind; }
  [[nodiscard]] Obstacle FoundObstacle() const override { return found_.obstacle; }
  bool FolderAppendOnly() override { return IsAppendOnly(found_.folder); }
  bool FolderRemoved() override;
  bool OutputOpenElsewhere() override { return false; }  // POSIX has no look that tells
  Behaviour FileSystemBehaviour() override { return BehaviourOf(found_.folder); }

  Status MakeNewFile(Naming naming, FirstAccess access) override {
    return new_file_.Make(found_, naming, access);
  }
  Identity GiveOldIdentity() override;
  Status WriteNewFile(ByteSpan image) override { return new_file_.Write(image); }
  Status FlushNewFile() override { return new_file_.Flush(); }
  Status CloseOldOutput() override { return found_.old.Close(); }
  Status NameNewFile() override { return new_file_.Name(); }
  Status LinkNewFileAsOutput() override { return new_file_.LinkAsOutput(found_.name); }
  Status PutInPlace(Replacing how) override { return new_file_.PutInPlace(found_.name, how); }
  Status TakeBackNewOutput() override { return new_file_.TakeBack(found_.name); }
  Status CloseNewFile() override { return new_file_.Close(); }
  Discarded DiscardNewFile() override { return new_file_.Discard(); }
  Status RemoveNewFileName() override { return new_file_.RemoveName(); }
  [[nodiscard]] Path NewFilePath() const override;
  Status FlushFolder() override;
  Status FlushFileSystem() override;

  Status OpenInPlace() override;
  Room LookUpRoom(std::uint64_t size) override;
  Status WriteInPlace(ByteSpan image, std::size_t& reached) override;
  Status FlushInPlace() override { return posix::Flush(found_.old); }
  Status CloseInPlace() override { return found_.old.Close(); }

 private:
  Found found_;
  NewFile new_file_;  // declared after found_: gone before the folder it names
};

}  // namespace pairswap::posix
