// Block devices (loop devices over files): a flash chip smaller than the
// image is refused before a byte is written; a larger one keeps its rest.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/streaming.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

struct BlockDevice {
  const char* name;
  std::size_t size;
  bool fits;
};

class BlockDevices : public Streaming, public ::testing::WithParamInterface<BlockDevice> {};

// A flash chip smaller than the image is refused before a byte is written,
// with both sizes; a larger one gets the image at its start and keeps the
// rest.
TEST_P(BlockDevices, TakeTheImageOnlyWhereItFits) {
  const BlockDevice& device = GetParam();
  const Bytes old = Pattern(device.size, 3);
  WriteBytes(dir_ / "chip", old);
  const LoopDevice loop(dir_ / "chip");
  if (!loop.missing().empty()) {
    GTEST_SKIP() << loop.missing();
  }
  const Bytes input = Pattern(3001);
  WriteBytes(dir_ / "in", input);

  const Outcome outcome = RunHere({"in", loop.path()});

  if (device.fits) {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    Bytes expected = Converted(input);
    expected.insert(expected.end(), old.begin() + ImageSize, old.end());
    EXPECT_EQ(ReadBytes(dir_ / "chip"), expected);
  } else {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: " + loop.path() + ": the device has room for " +
                               std::to_string(device.size) + " bytes, fewer than the image's 524288\n");
    EXPECT_EQ(ReadBytes(dir_ / "chip"), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Loop, BlockDevices,
                         ::testing::Values(BlockDevice{"SmallerThanTheImage", 256 * 1024, false},
                                           BlockDevice{"LargerThanTheImage", 1024 * 1024, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
