// Saving never puts the user's old file at risk. A regular output (or one that
// does not exist yet) is replaced the way careful editors do it: the image is
// written to a new temporary file beside the output, given what the old file
// had (owner and mode), flushed to disk, and put in the output's place in one
// step. Until then the old file is untouched; after it, the new one is
// complete. Any failure removes the temporary file, and requests to stop are
// held back meanwhile (StopGuard), so no temporary file outlives the run.
//
// Links are followed first, so a linked output keeps its link and the file it
// points to is replaced. The output must be one the user may write to: a
// read-only file is refused, not replaced. Where the directory will not take a
// new entry but the file itself is writable, the file is overwritten in place,
// the only way left. Devices and FIFOs are written directly.
#include "image/file_io.hpp"
#include "image/image.hpp"

namespace pairswap {

namespace {

Status ReplaceOutput(const Output& output, const ImageBuffer& image) {
  const StopGuard guard;
  Path temp;
  File file;
  if (Status created = CreateTempBeside(output.target, temp, file); !created.ok()) {
    return created;
  }
  Status result = WriteAll(file, image.data(), image.size());
  if (result.ok()) {
    result = CarryOver(file, output.exists ? &output.info : nullptr);
  }
  if (result.ok()) {
    result = FlushFile(file, FileKind::Regular);
  }
  if (const Status closed = CloseFile(file); result.ok()) {
    result = closed;
  }
  if (result.ok() && guard.Interrupted()) {
    result = InterruptedError();  // the stop wins: the old file stays
  }
  if (!result.ok()) {
    RemoveFile(temp);
    return result;
  }
  return CommitTemp(temp, output);
}

// Writes the whole image to an open file from its start, and flushes it.
Status WriteInto(File file, FileKind kind, const ImageBuffer& image) {
  Status result = WriteAll(file, image.data(), image.size());
  if (result.ok() && kind == FileKind::Regular) {
    result = TruncateFile(file, image.size());
  }
  if (result.ok()) {
    result = FlushFile(file, kind);
  }
  const Status closed = CloseFile(file);
  return result.ok() ? closed : result;
}

// The directory refused a new entry, but the file is writable.
Status OverwriteInPlace(const Output& output, const ImageBuffer& image) {
  const StopGuard guard;  // half an image is worse than a late stop
  File file;
  if (Status opened = OpenForWriting(output.target.c_str(), file); !opened.ok()) {
    return opened;
  }
  return WriteInto(file, FileKind::Regular, image);
}

}  // namespace

Status SaveOutputImage(const PathChar* path, const ImageBuffer& image) {
  Output output;
  if (Status inspected = InspectOutput(path, output); !inspected.ok()) {
    return inspected;
  }
  if (output.device.open()) {
    return WriteInto(output.device, FileKind::Device, image);
  }
  Status result = ReplaceOutput(output, image);
  if (output.exists && DirectoryRefused(result)) {
    result = OverwriteInPlace(output, image);
  }
  return result;
}

}  // namespace pairswap
