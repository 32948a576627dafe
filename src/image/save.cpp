// Saving never puts the user's old file at risk. A regular output (or one that
// does not exist yet) is replaced the way careful editors do it: the image is
// written to a new file in the output's folder, given what the old file had
// (owner, extended attributes, mode), flushed to disk, and only then given a
// name and put in the output's place in one step; the folder is flushed last,
// so success means the new image and its name are on disk. Until the rename
// the old file is untouched; after it, the new one is complete. Requests to
// stop are held back meanwhile (StopGuard): one that comes before the last
// check leaves the old file, one that comes later is too late to matter.
//
// The old file is overwritten in place only where replacing it cannot work:
// the folder takes no new file or no rename (a read-only folder, a file
// mounted over the output), or the old file's owner cannot be kept. Which
// step failed decides that, in AllowsInPlace. Anything that is not a regular
// file (a device, FIFO, pipe or terminal) is written directly.
#include "image/file_io.hpp"
#include "image/image.hpp"

namespace pairswap {

namespace {

struct StepFailure {
  SaveStep step = SaveStep::Create;
  Status status;
};

// Writes the image into a new file and puts it in the output's place; on
// failure, says which step failed, and leaves nothing of the new file.
StepFailure Replace(Output& output, const ImageBuffer& image, bool named, const StopGuard& guard) {
  TempFile temp;
  if (Status created = CreateTemp(output, named, temp); !created.ok()) {
    return {SaveStep::Create, created};
  }
  StepFailure failure{SaveStep::Owner, output.exists ? KeepOwner(output, temp) : Fine()};
  const auto step = [&failure](SaveStep next, const auto& work) {
    if (failure.status.ok()) {
      failure = {next, work()};
    }
  };
  step(SaveStep::Write, [&] { return WriteAll(temp.file, image.data(), image.size()); });
  step(SaveStep::Mode, [&] { return output.exists ? CarryOver(output, temp) : Fine(); });
  step(SaveStep::Flush, [&] { return FlushFile(temp.file, FileKind::Regular); });
  step(SaveStep::Close, [&] { return CloseTemp(temp); });
  // The last check: a stop that came before it keeps the old file.
  step(SaveStep::Link, [&] { return guard.Interrupted() ? InterruptedError() : NameTemp(output, temp); });
  step(SaveStep::Rename, [&] { return CommitTemp(output, temp); });
  DiscardTemp(output, temp);
  return failure;
}

// Writes the whole image into an open file from its start, and flushes it.
Status WriteInto(File& file, FileKind kind, const ImageBuffer& image) {
  Status result = WriteAll(file, image.data(), image.size());
  if (result.ok() && kind == FileKind::Regular) {
    result = TruncateFile(file, image.size());
  }
  if (result.ok()) {
    result = FlushFile(file, kind);
  }
  const Status closed = CloseFile(file);
  file = File{};
  return result.ok() ? closed : result;
}

Status Save(Output& output, const ImageBuffer& image) {
  if (output.direct) {
    return WriteInto(output.file, output.info.kind, image);
  }
  const StopGuard guard;
  StepFailure failure = Replace(output, image, false, guard);
  if (NeedsNamedTemp(failure.step, failure.status)) {
    failure = Replace(output, image, true, guard);
  }
  Status result = failure.status;
  if (result.ok()) {
    result = FlushDirectory(output);
  } else if (output.exists && AllowsInPlace(failure.step, failure.status)) {
    // Half an image is worse than a late stop: once begun, this finishes.
    result = guard.Interrupted() ? InterruptedError() : ReopenOutput(output);
    if (result.ok()) {
      result = WriteInto(output.file, FileKind::Regular, image);
    }
  }
  if (result.ok()) {
    guard.Dismiss();
  }
  return result;
}

}  // namespace

Status SaveOutputImage(const PathChar* path, const ImageBuffer& image) {
  Output output;
  Status result = OpenOutput(path, output);
  if (result.ok()) {
    result = Save(output, image);
  }
  CloseOutput(output);
  return result;
}

}  // namespace pairswap
