// pairswap INPUT [OUTPUT]: one short run of small steps, each of which says
// whether it worked; the first failure is reported and ends the run.
#include "arguments.hpp"
#include "image/image.hpp"
#include "report.hpp"

namespace pairswap {
namespace {

// Options are not taken (every argument is a path), yet `--help` is what a new
// user tries first: a missing input that looks like an option says how to
// get the usage text.
constexpr const char* OptionHint = "every argument is a file name; run pairswap alone for its usage";

constexpr const char* DropOneAtATime = "two files were dropped at once; drop one file at a time";

int Fail(const PathChar* path, const Status& status, const char* hint = nullptr) {
  ReportFailure(path, status, hint);
  HoldConsoleOnFailure();
  return ExitFailure;
}

int RunConverter(int argc, const PathChar* const* argv) {
  PrepareProcess();
  const std::unique_ptr<ImageBuffer> image = CreateImageBuffer();
  if (!image) {
    return Fail(nullptr, OutOfMemory());
  }
  const std::optional<Arguments> arguments = ReadArguments(argc, argv);
  if (!arguments) {
    ReportUsage();
    HoldConsoleOnFailure();
    return ExitUsage;
  }
  if (OwnsConsole() &&
      RefuseDrop(true, arguments->OutputPath != arguments->InputPath, ExistsAsFile(arguments->OutputPath),
                 SameFile(arguments->InputPath, arguments->OutputPath))) {
    return Fail(arguments->OutputPath, Failed(DropOneAtATime));
  }
  if (Status loaded = LoadInputImage(arguments->InputPath, *image); !loaded.ok()) {
    const bool looks_like_option = arguments->InputPath[0] == PathChar{'-'} && IsMissing(loaded);
    return Fail(arguments->InputPath, loaded, looks_like_option ? OptionHint : nullptr);
  }
  SwapBytePairs(*image);
  if (Status saved = SaveOutputImage(arguments->OutputPath, *image); !saved.ok()) {
    return Fail(arguments->OutputPath, saved);
  }
  return ExitSuccess;
}

}  // namespace
}  // namespace pairswap

// Windows hands the arguments over as UTF-16 (wmain); POSIX as bytes.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return pairswap::RunConverter(argc, argv); }
#else
int main(int argc, char** argv) { return pairswap::RunConverter(argc, argv); }
#endif
