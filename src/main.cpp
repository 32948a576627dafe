// pairswap INPUT [OUTPUT]: one short run of small steps, each of which says
// whether it worked; the first failure is reported and ends the run.
#include <signal.h>

#include <cerrno>

#include "arguments.hpp"
#include "image/image.hpp"
#include "report.hpp"

using namespace pairswap;

int main(int argc, char** argv) {
  // Past a file-size limit, a write must fail with EFBIG and be cleaned up,
  // not kill the process halfway through a save.
  signal(SIGXFSZ, SIG_IGN);

  const std::unique_ptr<ImageBuffer> image = CreateImageBuffer();
  if (!image) {
    ReportFailure(nullptr, Failed(ENOMEM));
    return ExitFailure;
  }
  const std::optional<Arguments> arguments = ReadArguments(argc, argv);
  if (!arguments) {
    ReportUsage();
    return ExitUsage;
  }
  if (Status loaded = LoadInputImage(arguments->InputPath, *image); !loaded.ok()) {
    ReportFailure(arguments->InputPath, loaded);
    return ExitFailure;
  }
  SwapBytePairs(*image);
  if (Status saved = SaveOutputImage(arguments->OutputPath, *image); !saved.ok()) {
    ReportFailure(arguments->OutputPath, saved);
    return ExitFailure;
  }
  return ExitSuccess;
}
