// pairswap INPUT [OUTPUT]: one short run of small steps, each of which says
// whether it worked; the first failure is reported and ends the run.
#include "arguments.hpp"
#include "image/image.hpp"
#include "report.hpp"

namespace pairswap {
namespace {

int Fail(const PathChar* path, const Status& status) {
  ReportFailure(path, status);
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
  if (Status loaded = LoadInputImage(arguments->InputPath, *image); !loaded.ok()) {
    return Fail(arguments->InputPath, loaded);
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
