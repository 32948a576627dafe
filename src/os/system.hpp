// What the run asks of the operating system beyond reading its input, at the
// level of intent: the console, and the output with the new file that
// replaces it and the write in place. Each platform implements all of it
// (posix/, windows/: the same file names for the same jobs; what differs
// between Linux and plain POSIX, the file system's flush among it, is in
// posix/capability_linux.cpp and capability_generic.cpp, and Windows
// flushes its volume beside its folder, in output_windows.cpp); the tests
// put a fake in its place to check the save's decisions. Every contract is
// said here, once; a platform's files say only what is their own.
//
// Below this line nothing decides. A platform reports what it finds (facts)
// and what each step did (a Status, as the system said it), one system step
// per call. Every decision (replace, write in place, refuse; the order of
// naming and flushing; what to try again, how often and after how long;
// which failure to let pass, and what a refusal counts as) is made in
// files/save.cpp; what a start means (a drop, the wait for Enter), in
// start.cpp.
//
// A Status's kind (Failure) is what the system's code means at the call
// that gave it: the platform's one table says what holds at every call, and
// a code whose meaning depends on the call is classified at that call, each
// named (POSIX: posix::Call, with its codes in errors_posix.cpp; Windows:
// the rename that keeps readers). The words are always the system's own.
//
// What a platform may absorb, and only this: each entry is one named helper,
// called where it applies, so that searching for its name finds every use.
// - EINTR: the call is made again (a signal held back by the save arrives).
//   AgainIfInterrupted.
// - A short write: a write that moved part of the bytes goes on with the
//   rest; only a failure, or no progress, is reported. WriteAll.
// - A short read, likewise, up to the end of the input. ReadUpTo.
// - A list or value that grew between asking its size and reading it
//   (ERANGE from the extended-attribute calls): asked again.
//   AskedAgainIfGrown.
// - A name already gone where the step is to remove it (ENOENT; Windows
//   ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND): what was asked is done.
//   AlreadyGone.
// - An attribute that is not there (ENODATA): one removed between listing
//   and reading it has nothing to carry; one the new file lacks has nothing
//   to remove. NoAttribute. So too an unlisted one asked for by name where
//   the old file has none (NoAttribute) or its file system knows no such
//   name (EOPNOTSUPP: NoExtendedAttributes).
// - "The system has none of these" said as a fact, not a failure:
//   - no extended attributes on the file system (flistxattr ENOTSUP): the
//     list is empty, and the new file has none to remove (fgetxattr
//     ENOTSUP). NoExtendedAttributes.
//   - a device that does not say its size (BLKGETSIZE64 ENOTTY or EINVAL;
//     plain POSIX lseek to its end ESPIPE or EINVAL, or an end of 0):
//     capacity 0. SizeNotTold.
//   - a file system that gives no sizes (statvfs f_blocks 0: some FUSE
//     ones): its free space is not known, and no room is checked against
//     it. GivesNoSizes.
//   - a missing output name (ENOENT; Windows ERROR_FILE_NOT_FOUND,
//     ERROR_PATH_NOT_FOUND, while finding): a new output. NamesNothing.
//   - a name that is no symbolic link where links are followed (Windows
//     ERROR_NOT_A_REPARSE_POINT): as it was found. NotALink.
//   - a real name not told (Windows GetFinalPathNameByHandleW fails, on
//     some network shares): the output's path as given, in the letter case
//     or short name it was typed with. UseRealNameWhereTold.
// - Unnamed files where /proc is not there to name them through later (a
//   bare container or chroot): said as Unsupported, as the kernels and file
//   systems without O_TMPFILE say it (posix::Call::OpenUnnamed).
//   ProcLinkThere.
// - The rename that keeps readers where Windows, FAT or Wine lack it
//   (ERROR_INVALID_PARAMETER and its kin): said as Unsupported.
//   LacksPosixRename.
// - Links followed no further than the system follows them in one path
//   (Linux 40, Windows 63): one more is refused as the system refuses it
//   (ELOOP, ERROR_CANT_RESOLVE_FILENAME). TooManyLinks.
// - The close of what is thrown away or was opened only to look (a new file
//   discarded or taken back, an unnamed file given up before its first
//   write, a probe, any File destroyed still open): nothing written through
//   it is kept, so how the close went is not reported. Every other close is.
//   CloseThrownAway.
// - A flush not made where there is nothing of the output's to flush, or it
//   would wait for a reader (Windows: a pipe, a console, the null device,
//   which Wine refuses as access denied): said as Unsupported. FlushApplies.
// - An allocation ahead asked for no more than the file already holds
//   (Windows: its allocation or its length is at least the size): said as
//   allocated, since a smaller allocation than its length would cut it.
//   AlreadyHoldsRoom.
// - Windows makes every new file with the access list its folder passes on,
//   whatever FirstAccess asks: the file holds nothing until it is given the
//   old file's. AsTheFolderPassesOn.
// - A Windows volume that does not say whether it keeps access lists
//   (GetVolumeInformationByHandleW fails) is taken to keep them: the old
//   file's is given, and a failure to give it is said.
//   KeepsAclsUnlessSaidNot.
//
// Words of the tool's own (everything else is named as POSIX and Win32 name
// it: append-only, sharing violation, free space, flush, signals):
// - image: the 524,288 bytes the run writes.
// - output: the path the image goes to, and what it names (OutputKind).
// - new file: the file a replacement writes beside the output, with no name
//   or a fresh one, until it is put in the output's place.
// - replace: make, write and flush a new file, then rename it over the
//   output in one step. Write in place: overwrite the output's own bytes.
// - old identity: what the new file takes over from the old one (owner,
//   mode, access list, label, user attributes), part by part.
// - stop: a request to end the run (a signal; Ctrl+C or closing the console).
// - obstacle: what stands in the way of writing an output at all.
// - behaviour: what a file system keeps over a power cut, as the power-cut
//   test shows it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "os/file.hpp"
#include "os/path.hpp"
#include "os/status.hpp"

namespace pairswap {

enum class OutputKind {
  New,      // nothing there yet: a new file is made
  Regular,  // an existing regular file: replaced, or written in place
  Storage,  // found open and written where it stands, and what is written
            // stays: a device, or a descriptor of the process's own that
            // leads to a regular file
  Pipe,     // found open and written where it stands, and what is written
            // passes on to a reader: a pipe, FIFO, socket, terminal or console
};

// What stands in the way of writing an output at all, found while finding
// it, with the system's own words for it where the system said any (the
// save words the others).
struct Obstacle {
  enum Kind {
    None,
    ReadOnly,                  // the user may not write it (permissions, a read-only attribute or mount)
    PlantedByAnother,          // in a shared folder (sticky, writable by all), it belongs to neither
                               // this user nor the folder's owner: a shell's redirection is refused there
    AnotherProcessDescriptor,  // reached through another process's descriptor (/proc/PID/fd/N), a regular
                               // file that process may go on writing at its own offset
    ReadingOnly,               // one of the process's own descriptors (/dev/fd/N), open for reading only
    NamedStream,               // a stream of a file (Windows FILE:STREAM), not the file: nothing was opened
  };
  Kind kind = None;
  Status said;
};

// How the new file of a replacement comes into being.
enum class Naming {
  Unnamed,  // with no name until it is put in place: Unsupported where the system or file system cannot
  Fresh,    // with a fresh temporary name beside the output (.pairswap-XXXXXX)
};

// Who may open the new file of a replacement from the moment it is made,
// until it is given the old file's identity.
enum class FirstAccess {
  OwnerOnly,     // its owner alone
  AsAnyNewFile,  // what the system gives every new file there (POSIX: 0666 less the umask, or what the
                 // folder's default ACL says)
};

// What letting go of a new file that is not the output left beside it.
enum class Discarded {
  NothingLeft,  // it had no name, its name went with it, or there was none to let go of
  NameLeft,     // closed, and its name is still there
};

// How the rename replaces the output.
enum class Replacing {
  // Programs that have the old file open go on reading it, and the name
  // holds the new file at once: every POSIX rename; on Windows 10 1607 and
  // later on NTFS. Unsupported where the system or file system lacks it.
  KeepingReaders,
  // The platform's plain rename: on Windows refused while the old file is
  // open anywhere. The same as KeepingReaders on POSIX.
  Plain,
};

// What the new file could not be given of the old file's identity, part by
// part: each is Fine where it was given (or there was nothing to give), or
// what the system said. Every part the platform carries is tried, also
// where the new file may have the old one's already (setting even the same
// may need a right the user lacks), and where it failed, its `_matches`
// says whether the new file has the old one's all the same; where it was
// given, `_matches` says nothing. The platform looks, and never decides:
// - POSIX tries fchown to the old owner and group, fchmod, and fsetxattr of
//   each attribute `carried` names; where one fails it looks with fstat
//   (the owner and group; the mode, or a file system that keeps the
//   mount's mode for every file: the kernel's vfat and exfat) and fgetxattr
//   (the access list, the label: the same value). An access list the old
//   file lacks that cannot be taken from the new one never matches.
// - Windows tries the access list (SetSecurityInfo) and the attributes
//   that stand for the mode, and where one fails compares the new file's
//   DACL, or its attributes, with the old one's. It never carries the owner
//   or the label (Unsupported) and says whether the new file's are the old
//   one's (EqualSid; no label on either is the same). A volume without
//   access lists keeps no owner, label or access list on either file: all
//   three Unsupported, and all three match.
struct Identity {
  Status owner;            // owner and group
  Status mode;             // permission bits (Windows: the attributes that stand for them)
  Status access_list;      // the access control list
  Status label;            // the security label (SELinux, SMACK)
  Status user_attributes;  // user.* extended attributes
  bool mode_matches = false;
  bool access_list_matches = false;
  bool owner_matches = false;
  bool label_matches = false;
};

// Which attributes of the old file the new file takes over, and as which
// part of its identity: a name, or the start of names, and the part. An
// entry of the mode names a Windows file attribute as Win32 names it
// (FILE_ATTRIBUTE_HIDDEN), which Windows alone reads; every other entry
// names extended attributes, which POSIX alone reads (the owner is no
// attribute). An attribute no entry names stays behind. Where `only_as_old`
// is set, the new file keeps the attribute only as the old file has it: one
// the old file lacks is taken from the new file too (POSIX: an access list
// that the folder's default ACL gave it). Windows sets a file's attributes
// all at once, to the old file's of those the entries of the mode name: it
// keeps each only as the old file has it, as these entries say, and no other
// attribute. An `unlisted` one is one that the file system shows only when it
// is asked for by name (the cifs client lists only the server's extended
// attributes, never system.cifs_acl): POSIX asks for it where the list
// lacks it.
struct CarriedAttribute {
  enum class Part { Mode, AccessList, Label, UserAttributes };
  const char* name;
  bool prefix;
  Part part;
  bool only_as_old;
  bool unlisted = false;
};
using CarriedAttributes = std::span<const CarriedAttribute>;

// What the output's file system and platform do, as the power-cut test
// shows them (docs/testing.md); false where the system cannot tell or
// nothing shows it.
struct Behaviour {
  // A file flushed while it had no name keeps its data and its length once
  // it is named (ext4, XFS, tmpfs). Btrfs logs such a file's data without
  // its length: named later, a power cut finds it empty.
  bool unnamed_flush_keeps_length = false;
  // Flushing a folder makes a rename in it durable together with the
  // renamed file's entry (ext4, XFS, Btrfs). The kernel's vfat and exfat
  // write a renamed file's entry only with the file itself.
  bool folder_flush_carries_rename = false;
  // A rename refused for want of permission may have met a program holding
  // the old file (Windows, which says "access denied" for both): one still
  // holding it shows in OutputOpenElsewhere, one that let go shows nowhere.
  bool denied_may_be_sharing = false;
};

// What the file system says about room for `size` bytes written over the
// output, found without changing the output's content, length or attributes.
struct Room {
  // The allocation ahead of the blocks the image needs (Linux fallocate
  // with FALLOC_FL_KEEP_SIZE; Windows FileAllocationInfo), as the system
  // answered it: not asked (a device, a pipe, a system without the call),
  // allocated, not offered by the file system (EOPNOTSUPP: FUSE, NFS,
  // FAT), or refused (no space, a quota), with what the system said in
  // `refusal`. A look-up that failed is refused the same way.
  enum class Allocation { NotAsked, Allocated, NotOffered, Refused };
  Allocation allocation = Allocation::NotAsked;
  Status refusal;
  // Every overwritten block takes a new one (Btrfs, ZFS), or may, where the
  // file system cannot be asked its type: an allocation ahead does not
  // cover an overwrite.
  bool copy_on_write = false;
  // The output is sparse, or compressed (Windows FILE_ATTRIBUTE_SPARSE_FILE,
  // FILE_ATTRIBUTE_COMPRESSED): an allocation ahead fills none of its holes
  // and holds nothing for what its compressed runs will take, so it does not
  // cover an overwrite either.
  bool sparse = false;
  bool compressed = false;
  bool free_known = false;
  std::uint64_t free = 0;                 // bytes an ordinary user may still fill there
  std::uint64_t size_limit = UINT64_MAX;  // the largest file this process may write
  // Where the image will start: 0, or for an output found open the
  // descriptor's offset (the file's end where it appends).
  std::uint64_t offset = 0;
  // A device holds `capacity` bytes and no more; 0 where it does not say.
  std::uint64_t capacity = 0;
};

// The new file of a replacement, made by Output::MakeNewFile and owned by
// the save. Its states are kept here, and nowhere else:
//
//   made with no name: Unnamed --Name: a fresh name--> Named
//   made with a fresh name: Named --KeepOnClose, PutInPlace: renamed over the output--> Output
//   Unnamed --LinkAsOutput: a new output, given the output's name in one step--> Output
//   Output --TakeBack: the output's name removed, the file closed--> Gone
//   Unnamed, Named --Discard--> Gone, or NameLeft where its name stays
//   NameLeft --RemoveName--> Gone
//
// KeepOnClose comes right before each PutInPlace: Windows takes off the mark
// that deletes the file when its handle closes (a refused rename puts it
// back), so that the renamed file stays; a POSIX file has no such mark.
//
// GiveOldIdentity and Write take a file that is not yet the output; Flush
// and FlushFileSystem any open one (under whatever name it has then); Close
// the output alone (a lost write may show only there). A step asked in
// another state is a fault of the tool's own (OutOfOrder).
//
// A fresh name is one name per call: Output::MakeNewFile(Naming::Fresh) and
// Name each try the next one, and say Exists where it is taken.
// LinkAsOutput says Exists where the output's name was taken meanwhile.
//
// Discard lets go of a file that is not the output, closing it (nothing
// written through it is kept), and says whether its name is still there: an
// unnamed file leaves none, nor does a Windows file marked to go when its
// handle closes; a named POSIX file does, and a Windows one that the file
// system would not mark. RemoveName removes that name (POSIX unlinkat,
// Windows DeleteFileW); a name found gone already counts as removed. Where
// it fails, the name stays: Where says where it is.
//
// Destroying it lets go of a file that is not the output, and removes a name
// it leaves where it can: cleanup after an early return or a stop, not a
// decision. Each platform's destructor calls LetGo first, while its steps
// can still be taken.
class NewFile {
 public:
  enum class State { Unnamed, Named, Output, NameLeft, Gone };

  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  virtual ~NewFile() = default;

  [[nodiscard]] State state() const { return state_; }
  // What became of it on the way: it was flushed while it had no name; it
  // had a temporary name of its own; it took the output's name by a link.
  [[nodiscard]] bool FlushedUnnamed() const { return flushed_unnamed_; }
  [[nodiscard]] bool WasNamed() const { return was_named_; }
  [[nodiscard]] bool Linked() const { return linked_; }

  // What the new file could not be given of the old file's identity, part
  // by part (an existing output's alone: a new output has none to give),
  // with the extended attributes that `carried` names where the system has
  // them.
  Identity GiveOldIdentity(CarriedAttributes carried);
  Status Write(ByteSpan image);
  Status Flush();
  Status Name();
  Status LinkAsOutput();
  Status KeepOnClose();
  Status PutInPlace(Replacing how);
  Status TakeBack();
  Status Close();
  [[nodiscard]] Discarded Discard();
  Status RemoveName();
  // The flush of the whole file system (or volume) that holds it.
  Status FlushFileSystem();
  // Its own name beside the output while it has one, as the user's path
  // leads there; empty otherwise.
  [[nodiscard]] virtual Path Where() const = 0;

 protected:
  explicit NewFile(State made) : state_(made), was_named_(made == State::Named) {}
  void LetGo();

 private:
  // The system's steps, one call each, as the system said it.
  virtual Identity SystemGiveOldIdentity(CarriedAttributes carried) = 0;
  virtual Status SystemWrite(ByteSpan image) = 0;
  virtual Status SystemFlush() = 0;
  virtual Status SystemName() = 0;
  virtual Status SystemLinkAsOutput() = 0;
  virtual Status SystemKeepOnClose() = 0;
  virtual Status SystemPutInPlace(Replacing how) = 0;
  virtual Status SystemTakeBack() = 0;
  virtual Status SystemClose() = 0;
  virtual Discarded SystemDiscard() = 0;
  virtual Status SystemRemoveName() = 0;
  virtual Status SystemFlushFileSystem() = 0;

  void Expect(bool in_order) const;
  [[nodiscard]] bool Open() const { return state_ == State::Unnamed || state_ == State::Named; }

  State state_;
  bool flushed_unnamed_ = false;
  bool was_named_;
  bool linked_ = false;
};

// Writing into the output itself (Output::OpenInPlace), owned by the save:
// an existing regular file opened for writing, or storage or a pipe found
// open. On Windows a regular file is opened sharing only reading, so that a
// program that has it open for writing, or open without letting others
// write, makes the open a sharing violation.
// - LookUpRoom, for a regular file or storage, allocates room for `size`
//   bytes from where the image will start where the file system can do so
//   without changing the output's content, length or attributes, and says
//   what the file system or device offers.
// - Write writes the image from the file's start and cuts a regular file to
//   its length (storage and pipes get it where they stand); `reached` says
//   how many of the image's bytes reached the output, also when it fails.
// - Flush and Close then say what the system says (a device, pipe or
//   console may say that it cannot be flushed).
// - FlushFileSystem, before Close, flushes the whole file system (or
//   volume) that holds the output (POSIX syncfs, through the file opened;
//   Windows, the volume's own handle).
class InPlace {
 public:
  InPlace() = default;
  InPlace(const InPlace&) = delete;
  InPlace& operator=(const InPlace&) = delete;
  virtual ~InPlace() = default;

  virtual Room LookUpRoom(std::uint64_t size) = 0;
  virtual Status Write(ByteSpan image, std::size_t& reached) = 0;
  virtual Status Flush() = 0;
  virtual Status FlushFileSystem() = 0;
  virtual Status Close() = 0;
};

// One output path, found, for one save. It reports what it finds and what
// each step did. Destroying it closes what it holds, and then lets a request
// to stop that was held back take effect: whatever it made (a new file, a
// write in place) is gone before it.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output() = default;

  [[nodiscard]] virtual OutputKind Kind() const = 0;
  [[nodiscard]] virtual Obstacle FoundObstacle() const = 0;

  // Holds back requests to stop (signals; Ctrl+C and closing the console)
  // until this output is destroyed, when one that came meanwhile ends the
  // process. StopRequested tells whether one came that will. A request the
  // system ends the process after anyway (Windows: the console closing) is
  // held for `close_grace` at most; POSIX has none and ignores it.
  virtual void HoldStops(std::chrono::milliseconds close_grace) = 0;
  [[nodiscard]] virtual bool StopRequested() const = 0;

  // Facts about the output's folder and file system, looked up when asked.
  // FolderAppendOnly: names can be added to the folder but none removed or
  // renamed away (append-only); false where the system cannot tell.
  // FolderRemoved: it was deleted (a working folder removed under the shell).
  virtual bool FolderAppendOnly() = 0;
  virtual bool FolderRemoved() = 0;
  // Whether another program has the existing output open right now: opened
  // for deletion and sharing nothing, it meets a sharing violation
  // (Windows). False where the system has no such look (POSIX).
  virtual bool OutputOpenElsewhere() = 0;
  virtual Behaviour FileSystemBehaviour() = 0;

  // Makes the new file of a replacement in the output's folder, with no
  // name or the next fresh one, open to whom `access` says.
  virtual Status MakeNewFile(Naming naming, FirstAccess access, std::unique_ptr<NewFile>& made) = 0;
  // Closes what was opened of the old output to find it and to read its
  // identity (nothing where nothing is held open).
  virtual Status CloseOldOutput() = 0;

  // The folder's flush, so that a name made or removed in it is on disk, as
  // the system answers it: Denied where the user may not read the folder
  // (POSIX fsync needs it open for reading), Unsupported where the system or
  // file system cannot flush a folder. The flush of the whole file system
  // is a file's that is open on it (NewFile, InPlace): POSIX syncfs needs
  // one, and the old output is let go before the rename.
  virtual Status FlushFolder() = 0;

  // Opens the output itself for writing (see InPlace).
  virtual Status OpenInPlace(std::unique_ptr<InPlace>& opened) = 0;
};

class System {
 public:
  virtual ~System() = default;

  // How the tool was started, as the system shows it (start.hpp decides what
  // that means): whether its console was made for it alone (no other
  // process is attached to it), whether that console has a window that can
  // be seen, and whether standard input is that console. POSIX has no
  // console of a process's own: all false.
  struct Console {
    bool own = false;
    bool window_visible = false;
    bool input_is_console = false;
  };
  virtual Console StartedConsole() = 0;
  // The file name of the program that started this one, as the system's
  // list of processes names it; empty where it is gone or cannot be looked
  // up, and on POSIX.
  virtual Path ParentName() = 0;
  // Reads standard input, the console, up to Enter, or to its end or a
  // failure: nothing is reported.
  virtual void WaitForEnter() = 0;
  // Writes a whole message to standard error, readable on the platform's
  // console. If standard error is gone there is nobody left to tell. A
  // short message needs no memory beyond the stack.
  virtual void WriteError(PathView message) = 0;

  // Whether `path` names anything that exists (a file, a folder, a device),
  // and whether two paths name the same file.
  virtual bool Exists(const PathChar* path) = 0;
  virtual bool SameFile(const PathChar* one, const PathChar* other) = 0;

  // Finds what `path` names for writing, following links; a directory is
  // refused. Where a failure is about the target of a link that `path` leads
  // through, not the path itself, `link_target` names it. An existing
  // regular file is opened for reading (POSIX): what the new file takes over
  // is read through it, and opening it for writing would break another
  // program's lease on it for nothing. FindWriteOnlyOutput opens it for
  // writing instead, for a file the user may write but not read; on Windows,
  // which opens no old file to find it, the two are the same.
  virtual Status FindOutput(const PathChar* path, std::unique_ptr<Output>& output, Path& link_target) = 0;
  virtual Status FindWriteOnlyOutput(const PathChar* path, std::unique_ptr<Output>& output,
                                     Path& link_target) = 0;

  // Lets `time` pass, for a save that tries a step again.
  virtual void Pause(std::chrono::milliseconds time) = 0;
};

// The system the tool runs on, held where its owner is (main's stack): made
// without the heap, so that a run left no memory at all can still say so.
class PlatformSystem {
 public:
  PlatformSystem();
  ~PlatformSystem();
  PlatformSystem(const PlatformSystem&) = delete;
  PlatformSystem& operator=(const PlatformSystem&) = delete;
  System& operator*() { return *system_; }
  System* operator->() { return system_; }

 private:
  alignas(std::max_align_t) unsigned char room_[64];
  System* system_;
};

// The platform's text for a status's reason.
Path ErrorText(const Status& status);

}  // namespace pairswap
