// The conversion itself: padding and the byte-pair swap over the whole image.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/image.hpp"
#include "support/scratch.hpp"

namespace pairswap {
namespace {

using testing::Bytes;

Bytes ConvertInMemory(const Bytes& input) {
  const auto image = CreateImageBuffer();
  EXPECT_NE(image, nullptr);
  std::copy(input.begin(), input.end(), image->begin());
  SwapBytePairs(*image);
  return {image->begin(), image->end()};
}

class SwapSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SwapSizes, MovesEachLoadedByteToItsPartnerAndPadsTheRest) {
  const Bytes input = testing::Pattern(GetParam());
  EXPECT_EQ(ConvertInMemory(input), testing::Converted(input));
}

// Empty, one byte, odd and even lengths, and the full image with no padding.
INSTANTIATE_TEST_SUITE_P(Lengths, SwapSizes,
                         ::testing::Values(0, 1, 2, 3, 300001, 300002, ImageSize - 1, ImageSize));

TEST(Swap, OddInputEndsWithItsLastByteAfterAPadByte) {
  const Bytes image = ConvertInMemory({0x12, 0x34, 0x56});
  const Bytes head(image.begin(), image.begin() + 4);
  EXPECT_EQ(head, (Bytes{0x34, 0x12, 0xFF, 0x56}));
  EXPECT_TRUE(std::all_of(image.begin() + 4, image.end(), [](auto byte) { return byte == 0xFF; }));
}

}  // namespace
}  // namespace pairswap
