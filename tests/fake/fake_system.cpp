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

template <typename Work>
Status FakeOutput::Do(Step step, const Work& work) {
  if (const auto failing = disk_.failing.find(step); failing != disk_.failing.end()) {
    return After(step, Failed(failing->second, "injected"));
  }
  work();
  return After(step, Fine());
}

// Every call made while the new file has a temporary name and before the
// first rename is one at which a hard stop leaves that name behind; the
// naming, the renames and the removal of the name are not counted, and nor
// are the waits between renames refused by a holder.
void FakeOutput::LookUp() {
  if (disk_.new_named && disk_.renames == 0) {
    ++disk_.calls_while_named;
  }
}

Status FakeOutput::After(Step step, Status status) {
  disk_.stop_arrived = disk_.stop_arrived || disk_.facts.stop_after == step;
  if (step != Step::PutInPlace && step != Step::NameNewFile && step != Step::RemoveNewFileName) {
    LookUp();
  }
  return status;
}

bool FakeOutput::FolderAppendOnly() {
  LookUp();
  return disk_.facts.append_only && disk_.facts.append_only_seen;
}

bool FakeOutput::FolderRemoved() {
  LookUp();
  return disk_.facts.folder_removed;
}

bool FakeOutput::OutputOpenElsewhere() {
  LookUp();
  return disk_.facts.denied_while_open && disk_.facts.denied_for > 0;
}

Behaviour FakeOutput::FileSystemBehaviour() {
  LookUp();
  return disk_.facts.behaviour;
}

Obstacle FakeOutput::FoundObstacle() const {
  if (disk_.facts.obstacle == Obstacle::None) {
    return {};
  }
  return {disk_.facts.obstacle, Failed(Failure::Denied, "in the way")};
}

// One fresh name per try: one that is taken says so (POSIX open O_EXCL or
// linkat: EEXIST; Windows CreateFileW CREATE_NEW: ERROR_FILE_EXISTS).
Status FakeOutput::TryFreshName(Step step) {
  if (disk_.facts.names_taken > 0) {
    --disk_.facts.names_taken;
    return After(step, Failed(Failure::Exists, "taken"));
  }
  return Fine();
}

Status FakeOutput::MakeNewFile(Naming naming) {
  disk_.made_while_stops_free = disk_.made_while_stops_free || !held_;
  if (naming == Naming::Unnamed && !disk_.facts.unnamed_files) {
    return Failed(Failure::Unsupported, "no unnamed files");
  }
  if (naming == Naming::Fresh) {
    if (Status tried = TryFreshName(Step::MakeNewFile); !tried.ok()) {
      return tried;
    }
  }
  return Do(Step::MakeNewFile, [&] {
    disk_.new_file = true;
    disk_.new_named = naming == Naming::Fresh;
  });
}

Identity FakeOutput::GiveOldIdentity() {
  Identity given;
  for (auto [step, part] :
       {std::pair{Step::GiveOwner, &given.owner}, std::pair{Step::GiveMode, &given.mode},
        std::pair{Step::GiveAccessList, &given.access_list}, std::pair{Step::GiveLabel, &given.label},
        std::pair{Step::GiveUserAttributes, &given.user_attributes}}) {
    *part = Do(step, [] {});
  }
  given.mode_matches = given.access_list_matches = disk_.facts.identity_matches;
  given.owner_matches = disk_.facts.owner_matches;
  given.label_matches = disk_.facts.label_matches;
  const bool matches = disk_.facts.identity_matches;
  disk_.new_identity = (given.owner.ok() || given.owner_matches) && (given.mode.ok() || matches) &&
                       (given.access_list.ok() || matches) && (given.label.ok() || given.label_matches);
  return given;
}

Status FakeOutput::WriteNewFile(ByteSpan image) {
  return Do(Step::WriteNewFile, [&] { disk_.new_content = Bytes(image.begin(), image.end()); });
}

Status FakeOutput::FlushNewFile() {
  const bool first = !disk_.flushed_unnamed && !disk_.flushed_named;
  return Do(first ? Step::FlushNewFile : Step::FlushNewFileAgain, [&] {
    ++disk_.flushes;
    disk_.flushed_in_place = disk_.flushed_in_place || in_place_;
    disk_.flushed_named = disk_.flushed_named || in_place_ || disk_.new_named;
    disk_.flushed_unnamed = disk_.flushed_unnamed || (!in_place_ && !disk_.new_named);
  });
}

Status FakeOutput::CloseOldOutput() {
  LookUp();
  disk_.old_open = false;
  return Fine();
}

// Only an unnamed file is named: one with a name of its own, or one that is
// the output already, is refused (POSIX: "no unnamed new file to name", where
// linkat would give it a second name; Windows has none to name).
Status FakeOutput::NameNewFile() {
  if (!disk_.new_file || disk_.new_named) {
    disk_.named_again += disk_.new_named ? 1 : 0;
    return After(Step::NameNewFile, Failed(Failure::Other, "no unnamed new file to name"));
  }
  if (Status tried = TryFreshName(Step::NameNewFile); !tried.ok()) {
    return tried;
  }
  return Do(Step::NameNewFile, [&] { disk_.new_named = true; });
}

// What takes the output's place is what was written into the new file: a
// save that put an unwritten or half-written file there would show here.
void FakeOutput::PutNewFileInPlace() {
  disk_.old_open_at_rename = disk_.kind == OutputKind::Regular && disk_.old_open;
  disk_.holds = disk_.new_content == disk_.image ? Holds::Image : Holds::Damaged;
  disk_.identity_kept = disk_.kind == OutputKind::New || disk_.new_identity;
  disk_.new_file = false;
  disk_.new_named = false;
  in_place_ = true;
}

Status FakeOutput::LinkNewFileAsOutput() {
  if (disk_.facts.name_taken_before_link) {
    return After(Step::LinkNewFileAsOutput, Failed(Failure::Exists, "taken"));
  }
  return Do(Step::LinkNewFileAsOutput, [&] {
    PutNewFileInPlace();
    linked_ = true;
  });
}

// A named new file is renamed over the output, which an append-only folder
// refuses; a holder refuses it for a while. A file with no name has nothing
// to rename (Windows: "no new file to put in place"; POSIX renameat of no
// name: ENOENT).
Status FakeOutput::PutInPlace(Replacing how) {
  ++disk_.renames;
  Facts& facts = disk_.facts;
  if (!disk_.new_named) {
    return After(Step::PutInPlace, Failed(Failure::Other, "no new file to put in place"));
  }
  if (disk_.new_named && facts.append_only) {
    return After(Step::PutInPlace, Failed(Failure::Denied, "append-only"));
  }
  if (how == Replacing::KeepingReaders && !facts.keeping_readers) {
    return After(Step::PutInPlace, Failed(Failure::Unsupported, "no such rename"));
  }
  if (facts.held_for > 0) {
    --facts.held_for;
    return After(Step::PutInPlace, Failed(Failure::SharingViolation, "held"));
  }
  if (facts.denied_for > 0) {
    --facts.denied_for;
    return After(Step::PutInPlace, Failed(Failure::Denied, "denied"));
  }
  return Do(Step::PutInPlace, [&] { PutNewFileInPlace(); });
}

Status FakeOutput::TakeBackNewOutput() {
  return Do(Step::TakeBackNewOutput, [&] {
    disk_.holds = Holds::Nothing;
    in_place_ = false;
  });
}

Status FakeOutput::CloseNewFile() {
  return Do(Step::CloseNewFile, [] {});
}

// What is not the output is closed: an unnamed file goes with it, and so
// does a named one marked to go with its handle (Windows); any other keeps
// its name (a named POSIX file; a Windows one the file system would not mark).
Discarded FakeOutput::DiscardNewFile() {
  if (in_place_ || !disk_.new_file) {
    return Discarded::NothingLeft;
  }
  if (disk_.new_named && !disk_.facts.marked_to_go) {
    name_left_ = true;
    return Discarded::NameLeft;
  }
  // Some file systems (F2FS) write a removal only with the folder.
  disk_.removal_on_disk = !disk_.new_named;
  disk_.new_file = false;
  disk_.new_named = false;
  return Discarded::NothingLeft;
}

// POSIX unlinkat, Windows DeleteFileW: refused in an append-only folder
// (EPERM); asked with no name left, both platforms say there is none.
Status FakeOutput::RemoveNewFileName() {
  if (!name_left_) {
    return Failed(Failure::Other, "no name of the new file is left");
  }
  if (disk_.facts.append_only) {
    return Failed(Failure::Denied, "append-only");
  }
  if (disk_.failing.contains(Step::RemoveNewFileName)) {
    return Failed(disk_.failing.at(Step::RemoveNewFileName), "injected");
  }
  disk_.removal_on_disk = false;
  disk_.new_file = false;
  disk_.new_named = false;
  name_left_ = false;
  return Fine();
}

Path FakeOutput::NewFilePath() const { return Widen(NewName); }

Status FakeOutput::FlushFolder() {
  return Do(Step::FlushFolder, [&] {
    ++disk_.flushes;
    disk_.entry_flushed = disk_.entry_flushed || in_place_;
    disk_.removal_on_disk = true;
  });
}

// Everything on the file system goes to disk, the new file's data with it.
Status FakeOutput::FlushFileSystem() {
  return Do(Step::FlushFileSystem, [&] {
    ++disk_.flushes;
    disk_.entry_flushed = disk_.entry_flushed || in_place_;
    disk_.removal_on_disk = true;
    disk_.flushed_in_place = disk_.flushed_in_place || in_place_;
    disk_.flushed_named = disk_.flushed_named || in_place_;
  });
}

// A new output has nothing to open (POSIX open without O_CREAT: ENOENT).
Status FakeOutput::OpenInPlace() {
  if (disk_.kind == OutputKind::New) {
    return After(Step::OpenInPlace, Failed(Failure::Missing, "No such file or directory"));
  }
  return Do(Step::OpenInPlace, [] {});
}

Room FakeOutput::LookUpRoom(std::uint64_t /*size*/) {
  LookUp();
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
Status FakeOutput::WriteInPlace(ByteSpan image, std::size_t& reached) {
  disk_.written_in_place = true;
  disk_.written_while_held = held_;
  if (Status failed = Do(Step::WriteInPlaceAtStart, [] {}); !failed.ok()) {
    return failed;
  }
  reached = disk_.facts.reaches.value_or(image.size() / 2);
  const bool whole = Bytes(image.begin(), image.end()) == disk_.image;
  Status status = Do(Step::WriteInPlace, [&] { disk_.holds = whole ? Holds::Image : Holds::Damaged; });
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

Status FakeOutput::FlushInPlace() {
  return Do(Step::FlushInPlace, [] {});
}

Status FakeOutput::CloseInPlace() {
  return Do(Step::CloseInPlace, [] {});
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

Status FakeSystem::FindWriteOnlyOutput(const PathChar* /*path*/, std::unique_ptr<Output>& output,
                                       Path& /*link_target*/) {
  disk_.find_asked = true;
  if (const auto failing = disk_.failing.find(Step::Find); failing != disk_.failing.end()) {
    return Failed(failing->second, "injected");
  }
  disk_.found_for_writing = true;
  output = std::make_unique<FakeOutput>(disk_);
  return Fine();
}

}  // namespace pairswap::testing
