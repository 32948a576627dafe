// Saving never puts the user's old file at risk. This file holds every
// decision of the save; the system carries them out and reports what it
// finds (os/system.hpp).
//
// - A stream (a device, or a descriptor of the process's own) or a pipe
//   (pipe, FIFO, socket, terminal) is written as it is.
// - A regular output, or one that does not exist yet, is replaced: the image
//   goes into a new file beside it, which takes over the old file's identity,
//   is flushed, and only then is put in the output's place in one step; the
//   folder is flushed last, so success means that the new image and its name
//   are on disk. Until then the old file is untouched; after it, the new one
//   is complete.
// - Requests to stop are held back during every write: one that came before
//   the last check keeps the old file, one that comes later lets the save
//   finish. Either way the run then ends by that request, so that a script's
//   loop stops as it asked; the output is the old file or the whole new one.
//   A pipe's reader may stop reading for ever; what it got is gone anyway,
//   and holding would only leave the user unable to stop the run: a write to
//   a pipe holds nothing back, and a stop ends the run at once.
// - An existing output is overwritten in place only where replacing it cannot
//   work: the folder takes no new file or no rename (a read-only or
//   append-only folder, a file mounted over the output), or the old file's
//   owner, permissions, access list or label cannot be given to a new file
//   (AllowsInPlace). Every other failure leaves the old file alone. Before a
//   byte changes, the whole image must be sure to fit (MakeRoom).
// - A new file that cannot be removed again is never left unsaid: the run
//   fails with its path.
#include "files/files.hpp"

namespace pairswap {

namespace {

// The phases of a replacement, in order.
enum class Phase { MakeNewFile, GiveOldIdentity, WriteNewFile, LastCheck, PutInPlace };

struct PhaseFailure {
  Phase phase = Phase::MakeNewFile;
  Status status;
};

// Whether an existing output may still be written in place after `failure`:
// only where the folder or the old identity is what stood in the way.
bool AllowsInPlace(const PhaseFailure& failure) {
  const Failure kind = failure.status.failure;
  switch (failure.phase) {
    case Phase::MakeNewFile:
      return kind == Failure::Denied;
    case Phase::GiveOldIdentity:
      return kind == Failure::Denied || kind == Failure::Unsupported;
    case Phase::PutInPlace:
      return kind == Failure::Denied || kind == Failure::Busy || kind == Failure::CrossDevice;
    default:
      return false;
  }
}

// The first part of the old identity that the new file lacks and must not:
// who owns the file and who may read it. User attributes that cannot be
// carried are dropped.
Status IdentityFailure(const Identity& given) {
  for (const Status* part : {&given.owner, &given.mode, &given.access_list, &given.label}) {
    if (!part->ok()) {
      return *part;
    }
  }
  return Fine();
}

Status NoRoom() { return Failed(Failure::NoSpace, "No space left on device"); }

// An append-only folder would keep a named new file's name for good: there a
// new output must get its name in one step, or is not made.
Status MakeNewFile(Output& output) {
  if (output.Kind() != OutputKind::New) {
    return output.MakeNewFile(Naming::Any);
  }
  const Status unnamed = output.MakeNewFile(Naming::Unnamed);
  if (!unnamed.is(Failure::Unsupported)) {
    return unnamed;
  }
  if (output.FolderKeepsEveryName()) {
    return Failed(Failure::Denied,
                  "the folder is append-only, and a new file cannot be made there without a name");
  }
  return output.MakeNewFile(Naming::Any);
}

// A folder removed while it was the working folder answers as the system
// likes (ext4: EPERM); a shell says that it is not there.
Status MakeNewFileOrSayWhy(Output& output) {
  const Status made = MakeNewFile(output);
  if (!made.ok() && output.FolderRemoved()) {
    return Failed(Failure::Missing, "No such file or directory");
  }
  return made;
}

// Puts a complete new file in the output's place; on failure, says in which
// phase. `discarded` says whether what was made of the new file is gone.
PhaseFailure Replace(Output& output, ByteSpan image, Status& discarded) {
  PhaseFailure failure{Phase::MakeNewFile, MakeNewFileOrSayWhy(output)};
  const auto next = [&failure](Phase phase, const auto& work) {
    if (failure.status.ok()) {
      failure = {phase, work()};
    }
  };
  if (output.Kind() == OutputKind::Regular) {
    next(Phase::GiveOldIdentity, [&] { return IdentityFailure(output.GiveOldIdentity()); });
  }
  next(Phase::WriteNewFile, [&] { return output.WriteNewFile(image); });
  // The last check: a stop that came before it keeps the old file.
  next(Phase::LastCheck, [&] { return output.StopRequested() ? StoppedError() : Fine(); });
  next(Phase::PutInPlace, [&] { return output.PutInPlace(); });
  discarded = failure.status.ok() ? Fine() : output.DiscardNewFile();
  return failure;
}

// A regular file, and a stream that keeps what it is given (a device, or a
// descriptor of the process's own that is a regular file), must take the
// whole image before a byte changes. A device holds what it holds: one that
// says its size must have room from where the image starts. A file-size
// limit counts from there too. Where room was allocated ahead on a file
// system that overwrites in place, the image fits. Where nothing could be
// allocated, or an overwrite takes new blocks, the free space must hold the
// whole image; a quota it does not show may still stop the write part-way,
// and the message then says so. A pipe takes what its reader takes.
Status MakeRoom(Output& output, std::uint64_t size) {
  if (output.Kind() == OutputKind::Pipe) {
    return Fine();
  }
  const Room room = output.ReserveRoom(size);
  if (room.capacity != 0) {
    const std::uint64_t left = room.capacity > room.offset ? room.capacity - room.offset : 0;
    return left >= size ? Fine() : Status{Failure::TooSmall, static_cast<std::uint32_t>(left), nullptr};
  }
  if (room.offset + size > room.size_limit) {
    return Failed(Failure::NoSpace, "File too large");
  }
  if (!room.reserved.ok() && !room.reserved.is(Failure::Unsupported)) {
    return room.reserved;
  }
  if (room.reserved.ok() && !room.copy_on_write) {
    return Fine();
  }
  return room.free_known && room.free < size ? NoRoom() : Fine();
}

// Once the first byte is written, a failure leaves an output that is
// neither the old one nor the new one, or a reader that got part of the
// image: the message must say so, and only then.
Status WriteInPlace(Output& output, ByteSpan image) {
  if (Status opened = output.OpenInPlace(); !opened.ok()) {
    return opened;
  }
  if (Status room = MakeRoom(output, image.size()); !room.ok()) {
    return room;
  }
  std::size_t reached = 0;
  Status written = output.WriteInPlace(image, reached);
  if (written.ok() || reached == 0) {
    return written;
  }
  if (output.Kind() != OutputKind::Pipe) {
    written.consequence = "the output is now incomplete";
  } else if (reached < image.size()) {
    written.consequence = "the reader got part of the image";
  }
  return written;
}

// Half an image is worse than a late stop: once begun, this finishes.
Status WriteInPlaceUnlessStopped(Output& output, ByteSpan image) {
  return output.StopRequested() ? StoppedError() : WriteInPlace(output, image);
}

// The new file's name is still beside the output: said, with its path, and
// the run fails; what the save itself did is said first.
Status LeftBehind(Output& output, const Status& saved, const Status& discarded, Path& target) {
  Status reported = saved.ok() ? discarded : saved;
  if (saved.ok()) {
    reported.consequence = "the output was written, but this new file beside it could not be removed:";
  } else if (saved.consequence != nullptr) {
    reported.consequence = "the output is now incomplete, and this new file beside it could not be removed:";
  } else {
    reported.consequence = "this new file beside the output could not be removed:";
  }
  reported.names_left_file = true;
  target = output.NewFilePath();
  return reported;
}

Status ReplaceOrWriteInPlace(Output& output, ByteSpan image, Path& target) {
  output.HoldStops();
  // Append-only: a new file's name would stay for good, and the old one
  // could not be renamed over.
  if (output.Kind() == OutputKind::Regular && output.FolderKeepsEveryName()) {
    return WriteInPlaceUnlessStopped(output, image);
  }
  Status discarded;
  const PhaseFailure failure = Replace(output, image, discarded);
  Status result = failure.status;
  if (result.ok()) {
    result = output.FlushFolder();
  } else if (output.Kind() == OutputKind::Regular && AllowsInPlace(failure)) {
    result = WriteInPlaceUnlessStopped(output, image);
  }
  return discarded.ok() ? result : LeftBehind(output, result, discarded, target);
}

}  // namespace

Status SaveOutputImage(System& system, const PathChar* path, const ImageBuffer& image, Path& target) {
  std::unique_ptr<Output> output;
  if (Status found = system.FindOutput(path, output, target); !found.ok()) {
    return found;
  }
  const ByteSpan bytes(image.data(), image.size());
  if (output->Kind() == OutputKind::Pipe) {
    return WriteInPlace(*output, bytes);
  }
  if (output->Kind() == OutputKind::Stream) {
    output->HoldStops();
    return WriteInPlaceUnlessStopped(*output, bytes);
  }
  return ReplaceOrWriteInPlace(*output, bytes, target);
}

}  // namespace pairswap
