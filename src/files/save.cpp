// Saving never puts the user's old file at risk. Every decision of the save
// is here; the system carries out one step at a time and says what it finds
// and what each step did (os/system.hpp).
// - An output found open (storage, a pipe) is written where it stands; one
//   with something in the way of writing it at all is refused.
// - Any other is replaced: a new file beside it takes the old file's
//   identity and the image, is flushed, and only then is put in its place in
//   one step, with no name of its own until right before that step where the
//   file system allows; what the file system needs is flushed last
//   (Settle). Until then the old file is untouched, after it the new one is
//   complete, and exit 0 means both are on disk.
// - Stops are held during every write but a pipe's: one before the last
//   check keeps the old file, a later one lets the save finish.
// - An existing output is overwritten in place only where replacing it cannot
//   work (AllowsInPlace), and only once the whole image fits (CheckRoom); a
//   new file that cannot be removed again is said, with its path.
#include "files/files.hpp"

namespace pairswap {

namespace {

// A program holding the old file (a virus scanner, an indexer) is waited for:
// the rename is tried this often, this far apart (1 s in all, the manual's
// "about a second").
constexpr int RenameTries = 11;
constexpr std::chrono::milliseconds RenamePause{100};

// The old file's attributes that say who may use it and how, each with the
// part of the identity it belongs to: its POSIX ACL, user attributes and
// security label; on a share, the ACL the server keeps (NFSv4; SMB through
// the cifs client, its DACL alone: the owner is the owner's part); on
// Windows, the file attributes that stand where POSIX has permission bits
// (a read-only one is an obstacle found before this). File capabilities,
// a share's owner and audit entries (system.cifs_ntsd, and its _full and
// smb3_ forms) and anything else stay behind.
// The new file keeps a POSIX ACL only as the old file has one: where the old
// had none, one that the folder's default ACL gave the new file goes, so
// that the file gains no readers. A share's ACL is the old file's own, byte
// for byte, which takes the place of everything the new file had (an NFSv4
// server gives every file one, made from its mode where nothing else says):
// where the old file shows none, the server keeps none for any file, and
// there is none to take away. Windows gives the new file exactly the old
// file's attributes of these.
constexpr CarriedAttribute Carried[] = {
    {"system.posix_acl_access", false, CarriedAttribute::Part::AccessList, true},
    {"system.nfs4_acl", false, CarriedAttribute::Part::AccessList, false},
    {"system.cifs_acl", false, CarriedAttribute::Part::AccessList, false, true},
    {"security.selinux", false, CarriedAttribute::Part::Label, false},
    {"security.SMACK64", false, CarriedAttribute::Part::Label, false},
    {"user.", true, CarriedAttribute::Part::UserAttributes, false},
    {"FILE_ATTRIBUTE_HIDDEN", false, CarriedAttribute::Part::Mode, true},
    {"FILE_ATTRIBUTE_SYSTEM", false, CarriedAttribute::Part::Mode, true},
    {"FILE_ATTRIBUTE_ARCHIVE", false, CarriedAttribute::Part::Mode, true},
    {"FILE_ATTRIBUTE_NOT_CONTENT_INDEXED", false, CarriedAttribute::Part::Mode, true},
};

// A fresh temporary name is tried this many times, one name after another,
// before the new file is given up: names left by earlier runs or taken by
// another run take a few.
constexpr int FreshNameTries = 100;

// Windows ends a process about 5 s after its console closes: a save running
// then is given a second short of that to finish or give up cleanly.
constexpr std::chrono::milliseconds ConsoleCloseGrace{4000};

enum class Phase {
  MakeNewFile,
  GiveOldIdentity,
  WriteNewFile,
  FlushNewFile,
  LastCheck,
  LinkAsOutput,
  NameNewFile,
  KeepNewFile,
  PutInPlace,
};
struct PhaseFailure {
  Phase phase = Phase::MakeNewFile;
  Status status;
};

// Where the folder, a holder or the old identity stood in the way.
bool AllowsInPlace(const PhaseFailure& failure) {
  const Failure kind = failure.status.failure;
  switch (failure.phase) {
    case Phase::MakeNewFile:
      return kind == Failure::Denied;
    case Phase::GiveOldIdentity:
      return kind == Failure::Denied || kind == Failure::Unsupported;
    case Phase::PutInPlace:  // Exists: no rename over a file there (Debian 13's fusefat)
      return kind == Failure::Denied || kind == Failure::Busy || kind == Failure::SharingViolation ||
             kind == Failure::CrossDevice || kind == Failure::Exists;
    default:
      return false;
  }
}

// A part refused or not offered counts as given where the new file has the
// old one's all the same (a medium that stores one mode for every file, or
// no access lists: POSIX fchmod says EPERM on the kernel's vfat and exfat,
// ENOSYS through FUSE; a label the new file has already, where the policy
// lets the user make the file but not relabel it: fsetxattr EACCES; an
// owner and group it has already, where the file system refuses every
// change of owner; Windows, which carries no owner or label, where the new
// file has the old one's). Any other failure stands.
bool CountsAsGiven(const Status& part, bool matches) {
  return part.ok() || (matches && (part.is(Failure::Denied) || part.is(Failure::Unsupported)));
}

// The first part of the old identity the new file must not lack: who owns it
// and who may read it (user attributes that cannot be carried are dropped).
Status IdentityFailure(const Identity& given) {
  if (!CountsAsGiven(given.owner, given.owner_matches)) {
    return given.owner;
  }
  if (!CountsAsGiven(given.mode, given.mode_matches)) {
    return given.mode;
  }
  if (!CountsAsGiven(given.access_list, given.access_list_matches)) {
    return given.access_list;
  }
  return CountsAsGiven(given.label, given.label_matches) ? Fine() : given.label;
}

// A step that gives the new file a fresh name, tried again with the next
// name while the name it tried is taken (Exists), FreshNameTries in all.
// A fresh name too long for the system (beside an output whose path is near
// Windows' limit) is said as the tool's: the output's own name was not.
template <typename Step>
Status WithFreshName(const Step& try_one) {
  Status tried = try_one();
  for (int attempt = 1; tried.is(Failure::Exists) && attempt < FreshNameTries; ++attempt) {
    tried = try_one();
  }
  if (tried.is(Failure::NameTooLong)) {
    return Failed(Failure::NameTooLong, messages::NameTooLongForTemporary);
  }
  return tried.is(Failure::Exists) ? Failed(Failure::Exists, messages::EveryFreshNameTaken) : tried;
}

// Without a name where the file system can, else with a fresh one (not for a
// new output in an append-only folder, which would keep it). The
// replacement of an existing file is open to its owner alone until it has
// the old file's identity, so that nobody else may open it meanwhile; a new
// output is made as any new file there is, and keeps that. A removed
// working folder answers as it likes (ext4: EPERM); a shell says "missing".
Status StartNewFile(Output& output, std::unique_ptr<NewFile>& file) {
  const FirstAccess access =
      output.Kind() == OutputKind::Regular ? FirstAccess::OwnerOnly : FirstAccess::AsAnyNewFile;
  Status made = output.MakeNewFile(Naming::Unnamed, access, file);
  if (made.is(Failure::Unsupported)) {
    made = output.Kind() == OutputKind::New && output.FolderAppendOnly()
               ? Failed(Failure::Denied, messages::AppendOnlyNeedsUnnamedFile)
               : WithFreshName([&] { return output.MakeNewFile(Naming::Fresh, access, file); });
  }
  if (!made.ok() && output.FolderRemoved()) {
    return SystemError(Condition::NoSuchFile);
  }
  return made;
}

// One try of the rename: the new file is kept once closed, then renamed. A
// file that cannot be kept says nothing of the folder or a holder: the old
// file stays, and the failure is said as the system said it.
PhaseFailure TryPutInPlace(NewFile& file, Replacing how) {
  if (const Status kept = file.KeepOnClose(); !kept.ok()) {
    return {Phase::KeepNewFile, kept};
  }
  return {Phase::PutInPlace, file.PutInPlace(how)};
}

// One rename (the plain one where the one keeping readers is missing). A
// holder is waited for: a sharing violation, or a refusal while another
// program is seen holding the output (Windows says "access denied" for
// both), tried up to RenameTries times, RenamePause apart. A refusal that
// may have been a holder that let go before the look is tried again too, up
// to the same bound, with no pause.
PhaseFailure PutInPlaceWaitingForHolders(System& system, Output& output, NewFile& file,
                                         bool denied_may_be_sharing) {
  Replacing how = Replacing::KeepingReaders;
  for (int attempt = 1;; ++attempt) {
    PhaseFailure tried = TryPutInPlace(file, how);
    if (tried.phase == Phase::PutInPlace && tried.status.is(Failure::Unsupported) &&
        how == Replacing::KeepingReaders) {
      how = Replacing::Plain;
      tried = TryPutInPlace(file, how);
    }
    if (tried.phase != Phase::PutInPlace) {
      return tried;
    }
    const Status& renamed = tried.status;
    const bool held = renamed.is(Failure::SharingViolation) ||
                      (renamed.is(Failure::Denied) && output.OutputOpenElsewhere());
    if (!(held || (denied_may_be_sharing && renamed.is(Failure::Denied))) || attempt == RenameTries ||
        output.StopRequested()) {
      return tried;
    }
    if (held) {
      system.Pause(RenamePause);
    }
  }
}

struct Replacement {
  Behaviour behaviour;
  std::unique_ptr<NewFile> file;  // made, where it could be
  PhaseFailure failure;           // the step that failed, where one did

  void FailedAt(Phase phase, const Status& status) { failure = {phase, status}; }
};

// Makes, writes and flushes the new file, and puts it in place, stopping at
// the first step that fails.
void Replace(System& system, Output& output, ByteSpan image, Replacement& done) {
  // Looked up first: no look falls between naming and renaming.
  done.behaviour = output.FileSystemBehaviour();

  if (const Status made = StartNewFile(output, done.file); !made.ok()) {
    return done.FailedAt(Phase::MakeNewFile, made);
  }
  NewFile& file = *done.file;

  if (output.Kind() == OutputKind::Regular) {
    if (const Status given = IdentityFailure(file.GiveOldIdentity(Carried)); !given.ok()) {
      return done.FailedAt(Phase::GiveOldIdentity, given);
    }
  }

  if (const Status written = file.Write(image); !written.ok()) {
    return done.FailedAt(Phase::WriteNewFile, written);
  }

  if (const Status flushed = file.Flush(); !flushed.ok()) {
    return done.FailedAt(Phase::FlushNewFile, flushed);
  }

  // The last check: a stop before it keeps the old file.
  if (output.StopRequested()) {
    return done.FailedAt(Phase::LastCheck, StoppedError());
  }

  // The old output is let go before the new file is named: held open past
  // the rename, its last close would pay for freeing it (several times what
  // the rename pays), and between naming and renaming no other call may
  // stand. Nothing was written through it, so its close loses no data; a
  // flush of the file system goes through a file still open instead (the
  // new file, or the output written in place).
  (void)output.CloseOldOutput();

  // An unnamed new output takes the output's name in one step (an
  // append-only folder allows that), unless the name appeared meanwhile.
  if (file.state() == NewFile::State::Unnamed && output.Kind() == OutputKind::New) {
    const Status linked = file.LinkAsOutput();
    if (linked.ok()) {
      return;
    }
    if (!linked.is(Failure::Exists)) {
      return done.FailedAt(Phase::LinkAsOutput, linked);
    }
  }

  // Any other unnamed file is named right before the rename, the one step
  // that can leave a name.
  if (file.state() == NewFile::State::Unnamed) {
    if (const Status named = WithFreshName([&] { return file.Name(); }); !named.ok()) {
      return done.FailedAt(Phase::NameNewFile, named);
    }
  }

  const PhaseFailure put =
      PutInPlaceWaitingForHolders(system, output, file, done.behaviour.denied_may_be_sharing);
  if (!put.status.ok()) {
    done.failure = put;
  }
}

// The folder, or the whole file system where the folder cannot be flushed
// by itself: a folder the user may write but not read, or a system or file
// system that flushes no folder. The file system is flushed through a file
// still open on it (`open`: the new file, or the output written in place).
template <typename Open>
Status FlushFolderOrFileSystem(Output& output, Open& open) {
  const Status flushed = output.FlushFolder();
  if (!flushed.is(Failure::Denied) && !flushed.is(Failure::Unsupported)) {
    return flushed;
  }
  return open.FlushFileSystem();
}

// Once the new file is the output: flushed again where the file system needs
// it (Behaviour), then its folder. A new output that took its name by a link
// and whose second flush fails is taken back (nothing was there before it);
// any other failure here, a renamed new output's too, is said as coming
// after the rename.
Status Settle(Output& output, NewFile& file, const Behaviour& behaviour) {
  const bool flush_again = (file.FlushedUnnamed() && !behaviour.unnamed_flush_keeps_length) ||
                           !behaviour.folder_flush_carries_rename;
  Status settled = flush_again ? file.Flush() : Fine();
  if (!settled.ok() && file.Linked()) {
    if (!file.TakeBack().ok()) {
      settled.consequence = messages::NewOutputMayNotBeWhole;
      (void)file.Close();  // the file is said to be unsure
    }
    return settled;
  }
  settled = settled.ok() ? FlushFolderOrFileSystem(output, file) : settled;
  if (const Status closed = file.Close(); settled.ok()) {
    settled = closed;
  }
  if (!settled.ok()) {
    settled.consequence = messages::NewImageMayNotBeOnDisk;
  }
  return settled;
}

// A regular file or storage must take the whole image, from where it starts,
// before a byte changes: within a device's size and a file-size limit; in
// room allocated ahead where that covers an overwrite (not where it copies on
// write, nor in a sparse or compressed file); else in the free space, which
// must hold the whole image, since an image never needs more room than its
// size (a quota it does not show may still stop the write part-way, and the
// message then says so). A pipe takes what its reader takes.
Status CheckRoom(OutputKind kind, InPlace& target, std::uint64_t size) {
  if (kind == OutputKind::Pipe) {
    return Fine();
  }
  const Room room = target.LookUpRoom(size);
  if (room.capacity != 0) {
    const std::uint64_t left = room.capacity > room.offset ? room.capacity - room.offset : 0;
    return left >= size ? Fine() : Status{.failure = Failure::TooSmall, .bytes = left};
  }
  if (room.offset + size > room.size_limit) {
    return SystemError(Condition::FileTooLarge);
  }
  if (room.allocation == Room::Allocation::Refused) {
    return room.refusal;
  }
  const bool covers_overwrite = !room.copy_on_write && !room.sparse && !room.compressed;
  const bool allocated = room.allocation == Room::Allocation::Allocated && covers_overwrite;
  const bool fits = allocated || !room.free_known || room.free >= size;
  return fits ? Fine() : SystemError(Condition::DiskFull);
}

// Writes the image into the output itself. A device, pipe or console that
// cannot be flushed has taken what it can; a regular file must be flushed.
// Once a byte is written, a failure must say what it left, and only then.
// Where a temporary name was removed beside the output (`removed_name`),
// the removal is flushed too (it may reach the disk only with its folder:
// F2FS), while the output is still open to flush the file system through;
// a close that fails says more, and wins.
Status Overwrite(Output& output, ByteSpan image, bool removed_name) {
  std::unique_ptr<InPlace> target;
  if (Status opened = output.OpenInPlace(target); !opened.ok()) {
    return opened;
  }
  std::size_t reached = 0;
  Status written = CheckRoom(output.Kind(), *target, image.size());
  if (written.ok()) {
    written = target->Write(image, reached);
  }
  if (written.ok()) {
    written = target->Flush();
    const bool cannot_flush = written.is(Failure::Unsupported) || written.is(Failure::ReadOnly);
    if (cannot_flush && output.Kind() != OutputKind::Regular) {
      written = Fine();
    }
  }
  Status removal = written.ok() && removed_name ? FlushFolderOrFileSystem(output, *target) : Fine();
  if (const Status closed = target->Close(); written.ok()) {
    written = closed;
  }
  if (written.ok() && !removal.ok()) {
    removal.consequence = messages::RemovalMayNotBeOnDisk;
    return removal;
  }
  if (written.ok() || reached == 0) {
    return written;
  }
  if (output.Kind() != OutputKind::Pipe) {
    written.consequence = messages::OutputIncomplete;
  } else if (reached < image.size()) {
    written.consequence = messages::ReaderGotPart;
  }
  return written;
}

// Half an image is worse than a late stop: once begun, this finishes.
Status OverwriteUnlessStopped(Output& output, ByteSpan image, bool removed_name) {
  return output.StopRequested() ? StoppedError() : Overwrite(output, image, removed_name);
}

// A new file that is not the output is let go of; where its name stays (a
// named POSIX file, a Windows one the file system would not mark to go with
// its handle), the name is removed.
Status RemoveNewFile(NewFile& file) {
  return file.Discard() == Discarded::NameLeft ? file.RemoveName() : Fine();
}

// A new file's name stays beside the output: said, with its path.
Status LeftBehind(const NewFile& file, const Status& saved, const Status& discarded, SavedNames& names) {
  Status reported = saved.ok() ? discarded : saved;
  reported.consequence = saved.ok()                     ? messages::WrittenNewFileLeft
                         : saved.consequence != nullptr ? messages::IncompleteNewFileLeft
                                                        : messages::NewFileLeft;
  names.left_behind = file.Where();
  return reported;
}

Status ReplaceOrOverwrite(System& system, Output& output, ByteSpan image, SavedNames& names) {
  output.HoldStops(ConsoleCloseGrace);
  // Append-only: a new file's name would stay for good, and no rename works.
  if (output.Kind() == OutputKind::Regular && output.FolderAppendOnly()) {
    return OverwriteUnlessStopped(output, image, false);
  }
  Replacement done;
  Replace(system, output, image, done);
  if (done.failure.status.ok()) {
    return Settle(output, *done.file, done.behaviour);
  }
  Status result = done.failure.status;
  const Status discarded = done.file ? RemoveNewFile(*done.file) : Fine();
  if (output.Kind() == OutputKind::Regular && AllowsInPlace(done.failure)) {
    result = OverwriteUnlessStopped(output, image, done.file && done.file->WasNamed() && discarded.ok());
  }
  return discarded.ok() ? result : LeftBehind(*done.file, result, discarded, names);
}

// What stands in the way, in the words the user reads: the system's where it
// said any; for a descriptor open for reading only, what a write through it
// would say; for a stream of a file, the tool's own.
Status Refusal(const Obstacle& obstacle) {
  switch (obstacle.kind) {
    case Obstacle::ReadingOnly:
      return SystemError(Condition::NotForWriting);
    case Obstacle::NamedStream:
      return Failed(Failure::Other, messages::NamesAStream);
    default:
      return obstacle.said;
  }
}

}  // namespace

Status SaveOutputImage(System& system, const PathChar* path, const ImageBuffer& image, SavedNames& names) {
  std::unique_ptr<Output> output;
  Status found = system.FindOutput(path, output, names.link_target);
  // A file the user may write but not read (mode 0200) is found again,
  // opened for writing.
  if (found.is(Failure::Denied)) {
    found = system.FindWriteOnlyOutput(path, output, names.link_target);
  }
  if (!found.ok()) {
    return found;
  }
  if (const Obstacle obstacle = output->FoundObstacle(); obstacle.kind != Obstacle::None) {
    return Refusal(obstacle);
  }
  const ByteSpan bytes(image.data(), image.size());
  switch (output->Kind()) {
    case OutputKind::Pipe:
      return Overwrite(*output, bytes, false);
    case OutputKind::Storage:
      output->HoldStops(ConsoleCloseGrace);
      return OverwriteUnlessStopped(*output, bytes, false);
    default:
      return ReplaceOrOverwrite(system, *output, bytes, names);
  }
}

}  // namespace pairswap
