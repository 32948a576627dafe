// Saving never puts the user's old file at risk. This file holds every
// decision of the save; the system carries them out (os/system.hpp).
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
//   owner cannot be kept (AllowsInPlace). Every other failure leaves the old
//   file alone. Room for the whole image is made before a byte changes.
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
// only where the folder or the owner is what stood in the way.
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

// Puts a complete new file in the output's place; on failure, says in which
// phase, and leaves nothing of the new file.
PhaseFailure Replace(Output& output, ByteSpan image) {
  PhaseFailure failure{Phase::MakeNewFile, output.MakeNewFile()};
  const auto next = [&failure](Phase phase, const auto& work) {
    if (failure.status.ok()) {
      failure = {phase, work()};
    }
  };
  if (output.Kind() == OutputKind::Regular) {
    next(Phase::GiveOldIdentity, [&] { return output.GiveOldIdentity(); });
  }
  next(Phase::WriteNewFile, [&] { return output.WriteNewFile(image); });
  // The last check: a stop that came before it keeps the old file.
  next(Phase::LastCheck, [&] { return output.StopRequested() ? StoppedError() : Fine(); });
  next(Phase::PutInPlace, [&] { return output.PutInPlace(); });
  if (!failure.status.ok()) {
    output.DiscardNewFile();
  }
  return failure;
}

// Once the first byte is written, a failure leaves an output that is
// neither the old one nor the new one, or a reader that got part of the
// image: the message must say so.
Status WriteInPlace(Output& output, ByteSpan image) {
  if (Status opened = output.OpenInPlace(image.size()); !opened.ok()) {
    return opened;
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

Status ReplaceOrWriteInPlace(Output& output, ByteSpan image) {
  output.HoldStops();
  const PhaseFailure failure = Replace(output, image);
  Status result = failure.status;
  if (result.ok()) {
    result = output.FlushFolder();
  } else if (output.Kind() == OutputKind::Regular && AllowsInPlace(failure)) {
    // Half an image is worse than a late stop: once begun, this finishes.
    result = output.StopRequested() ? StoppedError() : WriteInPlace(output, image);
  }
  return result;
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
    return output->StopRequested() ? StoppedError() : WriteInPlace(*output, bytes);
  }
  return ReplaceOrWriteInPlace(*output, bytes);
}

}  // namespace pairswap
