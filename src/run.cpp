// One short run of small steps, each of which says whether it worked; the
// first failure is reported and ends the run.
#include "run.hpp"

#include <string_view>

#include "arguments.hpp"
#include "files/files.hpp"
#include "image/image.hpp"
#include "report.hpp"
#include "start.hpp"

namespace pairswap {

namespace {

int Fail(System& system, const PathChar* path, const Status& status, const char* hint = nullptr,
         const SavedNames& names = {}) {
  ReportFailure(system, path, status, hint, names.link_target, names.left_behind);
  HoldConsoleOnFailure(system);
  return ExitFailure;
}

// A drop of two files: refused where they are two different existing files.
// The files are looked at only where the start was a drop.
bool IsDropOfTwoFiles(System& system, const Arguments& arguments, bool dropped) {
  if (!dropped) {
    return false;
  }
  const bool two_paths = arguments.OutputPath != arguments.InputPath;
  return RefuseDrop(two_paths, two_paths && system.Exists(arguments.OutputPath),
                    two_paths && system.SameFile(arguments.InputPath, arguments.OutputPath));
}

}  // namespace

int RunConverter(int argc, const PathChar* const* argv, System& system) {
  const ImageHandle image = CreateImageBuffer();
  if (!image) {
    // Said with text made when compiling: building a line needs memory.
    static constexpr auto OutOfMemoryLine = WidenFixed(messages::OutOfMemoryLine);
    system.WriteError(OutOfMemoryLine.view());
    HoldConsoleOnFailure(system);
    return ExitFailure;
  }
  const bool dropped = StartedByDrop(system);
  const std::optional<Arguments> arguments = ReadArguments(argc, argv);
  if (!arguments) {
    ReportUsage(system, UsageLead(dropped, argc - 1));
    HoldConsoleOnFailure(system);
    return ExitUsage;
  }
  if (IsDropOfTwoFiles(system, *arguments, dropped)) {
    return Fail(system, arguments->OutputPath, Failed(Failure::Other, messages::DropOneAtATime));
  }
  const bool in_place = std::basic_string_view<PathChar>(arguments->InputPath) == arguments->OutputPath;
  if (Status loaded = LoadInputImage(arguments->InputPath, *image, in_place); !loaded.ok()) {
    const bool looks_like_option = arguments->InputPath[0] == PathChar{'-'} && loaded.is(Failure::Missing);
    return Fail(system, arguments->InputPath, loaded, looks_like_option ? messages::OptionHint : nullptr);
  }
  SwapBytePairs(*image);
  SavedNames names;
  if (Status saved = SaveOutputImage(system, arguments->OutputPath, *image, names); !saved.ok()) {
    return Fail(system, arguments->OutputPath, saved, nullptr, names);
  }
  return ExitSuccess;
}

}  // namespace pairswap
