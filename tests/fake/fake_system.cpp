#include "fake/fake_system.hpp"

namespace pairswap::testing {

bool Durable(const Disk& disk) {
  const Behaviour& behaviour = disk.facts.behaviour;
  const bool length_kept =
      disk.flushed_named || (disk.flushed_unnamed && behaviour.unnamed_flush_keeps_length);
  const bool entry_kept =
      disk.entry_flushed && (behaviour.folder_flush_carries_rename || disk.flushed_in_place);
  return disk.holds == Holds::Image && length_kept && entry_kept;
}

namespace {

// Every call made while the new file has a temporary name and before the
// first rename is one at which a hard stop leaves that name behind; the
// naming, the renames and the removal of the name are not counted, and nor
// are the waits between renames refused by a holder.
void LookUp(Disk& disk) {
  if (disk.new_named && disk.renames == 0) {
    ++disk.calls_while_named;
  }
}

Status After(Disk& disk, Step step, Status status) {
  disk.stop_arrived = disk.stop_arrived || disk.facts.stop_after == step;
  if (step != Step::PutInPlace && step != Step::NameNewFile && step != Step::RemoveNewFileName) {
    LookUp(disk);
  }
  return status;
}

template <typename Work>
Status Do(Disk& disk, Step step, const Work& work) {
  if (const auto failing = disk.failing.find(step); failing != disk.failing.end()) {
    return After(disk, step, Failed(failing->second, "injected"));
  }
  work();
  return After(disk, step, Fine());
}

// One fresh name per try: one that is taken says so (POSIX open O_EXCL or
// linkat: EEXIST; Windows CreateFileW CREATE_NEW: ERROR_FILE_EXISTS).
Status TryFreshName(Disk& disk, Step step) {
  ++disk.fresh_names_tried;
  if (disk.facts.names_taken > 0) {
    --disk.facts.names_taken;
    return After(disk, step, Failed(Failure::Exists, "taken"));
  }
  const bool first = !disk.fresh_name_tried;
  disk.fresh_name_tried = true;
  if (first && disk.facts.first_fresh_name_fails != Failure::None) {
    return After(disk, step, Failed(disk.facts.first_fresh_name_fails, "this name"));
  }
  return Fine();
}

}  // namespace

bool FakeOutput::FolderAppendOnly() {
  LookUp(disk_);
  return disk_.facts.append_only && disk_.facts.append_only_seen;
}

bool FakeOutput::FolderRemoved() {
  LookUp(disk_);
  return disk_.facts.folder_removed;
}

bool FakeOutput::OutputOpenElsewhere() {
  LookUp(disk_);
  return disk_.paused < disk_.facts.held_denying_for;
}

Behaviour FakeOutput::FileSystemBehaviour() {
  LookUp(disk_);
  return disk_.facts.behaviour;
}

Obstacle FakeOutput::FoundObstacle() const {
  if (disk_.facts.obstacle == Obstacle::None) {
    return {};
  }
  return {disk_.facts.obstacle, Failed(Failure::Denied, "in the way")};
}

Status FakeOutput::MakeNewFile(Naming naming, FirstAccess access, std::unique_ptr<NewFile>& made) {
  disk_.made_while_stops_free = disk_.made_while_stops_free || !held_;
  disk_.first_access = access;
  if (naming == Naming::Unnamed && !disk_.facts.unnamed_files) {
    return Failed(Failure::Unsupported, "no unnamed files");
  }
  if (naming == Naming::Unnamed && disk_.facts.unnamed_fails != Failure::None) {
    return After(disk_, Step::MakeNewFile, Failed(disk_.facts.unnamed_fails, "unnamed"));
  }
  if (naming == Naming::Fresh) {
    if (Status tried = TryFreshName(disk_, Step::MakeNewFile); !tried.ok()) {
      return tried;
    }
  }
  return Do(disk_, Step::MakeNewFile, [&] {
    disk_.new_file = true;
    disk_.new_named = naming == Naming::Fresh;
    made = std::make_unique<FakeNewFile>(disk_, naming);
  });
}

Identity FakeNewFile::SystemGiveOldIdentity(CarriedAttributes carried) {
  disk_.carried.emplace(carried.begin(), carried.end());
  Identity given;
  for (auto [step, part] :
       {std::pair{Step::GiveOwner, &given.owner}, std::pair{Step::GiveMode, &given.mode},
        std::pair{Step::GiveAccessList, &given.access_list}, std::pair{Step::GiveLabel, &given.label},
        std::pair{Step::GiveUserAttributes, &given.user_attributes}}) {
    *part = Do(disk_, step, [] {});
  }
  const Facts& facts = disk_.facts;
  given.mode_matches = facts.mode_matches.value_or(facts.identity_matches);
  given.access_list_matches = facts.access_list_matches.value_or(facts.identity_matches);
  given.owner_matches = facts.owner_matches;
  given.label_matches = facts.label_matches;
  disk_.new_identity = (given.owner.ok() || given.owner_matches) && (given.mode.ok() || given.mode_matches) &&
                       (given.access_list.ok() || given.access_list_matches) &&
                       (given.label.ok() || given.label_matches);
  return given;
}

Status FakeNewFile::SystemWrite(ByteSpan image) {
  return Do(disk_, Step::WriteNewFile, [&] { disk_.new_content = Bytes(image.begin(), image.end()); });
}

Status FakeNewFile::SystemFlush() {
  const bool first = !disk_.flushed_unnamed && !disk_.flushed_named;
  const bool output = disk_.new_is_output;
  return Do(disk_, first ? Step::FlushNewFile : Step::FlushNewFileAgain, [&] {
    ++disk_.flushes;
    disk_.flushed_in_place = disk_.flushed_in_place || output;
    disk_.flushed_named = disk_.flushed_named || output || disk_.new_named;
    disk_.flushed_unnamed = disk_.flushed_unnamed || (!output && !disk_.new_named);
  });
}

Status FakeOutput::CloseOldOutput() {
  LookUp(disk_);
  disk_.old_open = false;
  return Fine();
}

// Only an unnamed file is asked to be named (NewFile's states see to it):
// Linux linkat would give a named one a second name.
Status FakeNewFile::SystemName() {
  disk_.named_again += disk_.new_named ? 1 : 0;
  if (Status tried = TryFreshName(disk_, Step::NameNewFile); !tried.ok()) {
    return tried;
  }
  return Do(disk_, Step::NameNewFile, [&] { disk_.new_named = true; });
}

// What takes the output's place is what was written into the new file: a
// save that put an unwritten or half-written file there would show here.
void FakeNewFile::TakeOutputsPlace() {
  disk_.old_open_at_rename = disk_.kind == OutputKind::Regular && disk_.old_open;
  disk_.holds = disk_.new_content == disk_.image ? Holds::Image : Holds::Damaged;
  disk_.route = Route::Replaced;
  disk_.identity_kept = disk_.kind == OutputKind::New || disk_.new_identity;
  disk_.new_file = false;
  disk_.new_named = false;
  disk_.new_is_output = true;
}

Status FakeNewFile::SystemLinkAsOutput() {
  if (disk_.facts.name_taken_before_link) {
    return After(disk_, Step::LinkNewFileAsOutput, Failed(Failure::Exists, "taken"));
  }
  return Do(disk_, Step::LinkNewFileAsOutput, [&] { TakeOutputsPlace(); });
}

// Windows takes off the mark that deletes the new file with its handle
// (FileDispositionInfo); a POSIX file has none, and nothing is called.
Status FakeNewFile::SystemKeepOnClose() {
  if (!disk_.facts.marked_to_go) {
    return Fine();
  }
  return Do(disk_, Step::KeepNewFile, [&] { disk_.kept_on_close = true; });
}

// A named new file is renamed over the output, which an append-only folder
// refuses; a holder refuses it for a while. Windows marks a file whose rename
// was refused to go with its handle again; one renamed still marked goes
// with its handle, and the output's name with it.
Status FakeNewFile::SystemPutInPlace(Replacing how) {
  ++disk_.renames;
  Facts& facts = disk_.facts;
  const bool marked = facts.marked_to_go && !disk_.kept_on_close;
  disk_.kept_on_close = false;
  if (facts.append_only) {
    return After(disk_, Step::PutInPlace, Failed(Failure::Denied, "append-only"));
  }
  if (how == Replacing::KeepingReaders && !facts.keeping_readers) {
    return After(disk_, Step::PutInPlace, Failed(Failure::Unsupported, "no such rename"));
  }
  if (disk_.paused < facts.held_for) {
    return After(disk_, Step::PutInPlace, Failed(Failure::SharingViolation, "held"));
  }
  if (disk_.paused < facts.held_denying_for) {
    return After(disk_, Step::PutInPlace, Failed(Failure::Denied, "held"));
  }
  if (facts.denied_for > 0) {
    --facts.denied_for;
    return After(disk_, Step::PutInPlace, Failed(Failure::Denied, "denied"));
  }
  return Do(disk_, Step::PutInPlace, [&] {
    TakeOutputsPlace();
    disk_.holds = marked ? Holds::Nothing : disk_.holds;
  });
}

Status FakeNewFile::SystemTakeBack() {
  return Do(disk_, Step::TakeBackNewOutput, [&] {
    disk_.holds = Holds::Nothing;
    disk_.new_is_output = false;
  });
}

Status FakeNewFile::SystemClose() {
  return Do(disk_, Step::CloseNewFile, [] {});
}

// What is not the output is closed: an unnamed file goes with it, and so
// does a named one marked to go with its handle (Windows); any other keeps
// its name (a named POSIX file; a Windows one the file system would not mark).
Discarded FakeNewFile::SystemDiscard() {
  if (disk_.new_named && !disk_.facts.marked_to_go) {
    disk_.name_left = true;
    return Discarded::NameLeft;
  }
  // Some file systems (F2FS) write a removal only with the folder.
  disk_.removal_on_disk = !disk_.new_named;
  disk_.new_file = false;
  disk_.new_named = false;
  return Discarded::NothingLeft;
}

// POSIX unlinkat, Windows DeleteFileW: refused in an append-only folder
// (EPERM).
Status FakeNewFile::SystemRemoveName() {
  if (disk_.facts.append_only) {
    return Failed(Failure::Denied, "append-only");
  }
  if (disk_.failing.contains(Step::RemoveNewFileName)) {
    return Failed(disk_.failing.at(Step::RemoveNewFileName), "injected");
  }
  disk_.removal_on_disk = false;
  disk_.new_file = false;
  disk_.new_named = false;
  disk_.name_left = false;
  return Fine();
}

Path FakeNewFile::Where() const { return Widen(NewName); }

Status FakeOutput::FlushFolder() {
  return Do(disk_, Step::FlushFolder, [&] {
    ++disk_.flushes;
    disk_.entry_flushed = disk_.entry_flushed || disk_.new_is_output;
    disk_.removal_on_disk = true;
  });
}

// Everything on the file system goes to disk, the new file's data with it.
Status FlushWholeFileSystem(Disk& disk) {
  return Do(disk, Step::FlushFileSystem, [&] {
    ++disk.flushes;
    disk.entry_flushed = disk.entry_flushed || disk.new_is_output;
    disk.removal_on_disk = true;
    disk.flushed_in_place = disk.flushed_in_place || disk.new_is_output;
    disk.flushed_named = disk.flushed_named || disk.new_is_output;
  });
}

Status FakeNewFile::SystemFlushFileSystem() { return FlushWholeFileSystem(disk_); }

// A new output has nothing to open (POSIX open without O_CREAT: ENOENT). A
// holder that shares no writing refuses the open of a regular file, which
// shares only reading (Windows CreateFileW: ERROR_SHARING_VIOLATION).
Status FakeOutput::OpenInPlace(std::unique_ptr<InPlace>& opened) {
  if (disk_.kind == OutputKind::New) {
    return After(disk_, Step::OpenInPlace, Failed(Failure::Missing, "No such file or directory"));
  }
  const Facts& facts = disk_.facts;
  const bool held = disk_.paused < facts.held_for || disk_.paused < facts.held_denying_for;
  if (disk_.kind == OutputKind::Regular && held && !facts.holder_shares_writing) {
    return After(disk_, Step::OpenInPlace, Failed(Failure::SharingViolation, "in use, sharing no writing"));
  }
  return Do(disk_, Step::OpenInPlace, [&] { opened = std::make_unique<FakeInPlace>(disk_, held_); });
}

Room FakeInPlace::LookUpRoom(std::uint64_t /*size*/) {
  LookUp(disk_);
  disk_.room_asked = true;
  const RoomFacts& facts = disk_.facts.room;
  Room room;
  room.offset = facts.offset;
  room.allocation = facts.reserved == Failure::None          ? Room::Allocation::Allocated
                    : facts.reserved == Failure::Unsupported ? Room::Allocation::NotOffered
                                                             : Room::Allocation::Refused;
  room.refusal = facts.reserved == Failure::None ? Fine() : Failed(facts.reserved, "allocate");
  room.copy_on_write = facts.copy_on_write;
  room.sparse = facts.sparse;
  room.compressed = facts.compressed;
  room.free_known = facts.free.has_value();
  room.free = facts.free.value_or(0);
  room.size_limit = facts.size_limit;
  room.capacity = facts.capacity;
  return room;
}

// Where the room is not really there (a quota, a file-size limit, the end
// of a device, counted from where the image starts), the write stops
// part-way. A pipe takes what its reader takes.
Status FakeInPlace::Write(ByteSpan image, std::size_t& reached) {
  disk_.written_in_place = true;
  disk_.route = Route::InPlace;
  disk_.written_while_held = held_;
  if (Status failed = Do(disk_, Step::WriteInPlaceAtStart, [] {}); !failed.ok()) {
    return failed;
  }
  reached = disk_.facts.reaches.value_or(image.size() / 2);
  const bool whole = Bytes(image.begin(), image.end()) == disk_.image;
  Status status = Do(disk_, Step::WriteInPlace, [&] { disk_.holds = whole ? Holds::Image : Holds::Damaged; });
  const RoomFacts& room = disk_.facts.room;
  const std::uint64_t end = room.offset + image.size();
  const bool beyond = end > room.size_limit || (room.capacity != 0 && end > room.capacity);
  if (status.ok() && disk_.kind != OutputKind::Pipe && (!room.fits || beyond)) {
    status = Failed(Failure::NoSpace, "full");
  }
  if (!status.ok()) {
    disk_.holds = reached == 0 ? disk_.holds : Holds::Damaged;
  } else {
    reached = image.size();
  }
  return status;
}

Status FakeInPlace::Flush() {
  return Do(disk_, Step::FlushInPlace, [] {});
}

// Through the output while it is open (POSIX syncfs needs a file open): a
// save that closed it first has nothing to flush through (EBADF).
Status FakeInPlace::FlushFileSystem() {
  return closed_ ? Failed(Failure::Other, "closed") : FlushWholeFileSystem(disk_);
}

Status FakeInPlace::Close() {
  closed_ = true;
  return Do(disk_, Step::CloseInPlace, [] {});
}

// A write-only output is refused for reading, as POSIX open says EACCES.
Status FakeSystem::FindOutput(const PathChar* /*path*/, std::unique_ptr<Output>& output,
                              Path& /*link_target*/) {
  disk_.find_asked = true;
  if (const auto failing = disk_.failing.find(Step::Find); failing != disk_.failing.end()) {
    return Failed(failing->second, "injected");
  }
  if (disk_.facts.write_only) {
    return Failed(Failure::Denied, "unreadable");
  }
  output = std::make_unique<FakeOutput>(disk_);
  return Fine();
}

// The second look opens the file for writing: it fails as the first did
// unless the row says otherwise.
Status FakeSystem::FindWriteOnlyOutput(const PathChar* /*path*/, std::unique_ptr<Output>& output,
                                       Path& /*link_target*/) {
  disk_.find_asked = true;
  auto failing = disk_.failing.find(Step::FindForWriting);
  if (failing == disk_.failing.end()) {
    failing = disk_.failing.find(Step::Find);
  }
  if (failing != disk_.failing.end()) {
    return Failed(failing->second, "injected");
  }
  disk_.found_for_writing = true;
  output = std::make_unique<FakeOutput>(disk_);
  return Fine();
}

}  // namespace pairswap::testing
