// The conversion: padding and the byte-pair swap over the whole image, in
// memory and through the built binary; the checksum shown beside an image.
#include <gtest/gtest.h>

#include <algorithm>

#include <string_view>

#include "image/checksum.hpp"
#include "image/image.hpp"
#include "support/scratch.hpp"
#ifndef _WIN32
#include "support/tool.hpp"
#endif

namespace pairswap::testing {
namespace {

Bytes ConvertInMemory(const Bytes& input) {
  const auto image = CreateImageBuffer();
  EXPECT_NE(image, nullptr);
  std::copy(input.begin(), input.end(), image->begin());
  SwapBytePairs(*image);
  return {image->begin(), image->end()};
}

class SwapSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SwapSizes, MovesEachLoadedByteToItsPartnerAndPadsTheRest) {
  const Bytes input = Pattern(GetParam());
  EXPECT_EQ(ConvertInMemory(input), Converted(input));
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

std::uint32_t Crc32Of(std::string_view text) {
  return Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Values from zlib's crc32: empty, the standard check string, text whose
// length is not a multiple of the eight bytes the loop takes at a time, and a
// blank image.
TEST(Crc32, MatchesTheValuesOtherToolsGive) {
  EXPECT_EQ(Crc32Of(""), 0x00000000U);
  EXPECT_EQ(Crc32Of("123456789"), 0xCBF43926U);
  EXPECT_EQ(Crc32Of("The quick brown fox jumps over the lazy dog"), 0x414FA339U);
  const auto blank = CreateImageBuffer();
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(Crc32(blank->data(), blank->size()), 0x504BF849U);
}

// Bit by bit, the definition itself: every length up to three steps of the
// fast loop, and every starting alignment.
TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  const Bytes data = Pattern(40);
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t size = 0; start + size <= data.size(); ++size) {
      std::uint32_t crc = 0xFFFFFFFFU;
      for (std::size_t i = start; i < start + size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
          crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
      }
      EXPECT_EQ(Crc32(data.data() + start, size), ~crc) << "start " << start << ", size " << size;
    }
  }
}

// The sums programmer software shows: none for nothing, the check string's
// digits 0x31 to 0x39, a blank image (524288 times 0xFF), and a sum past
// 32 bits, of which only the low 32 are kept.
TEST(ByteSum, IsTheSumOfTheBytesKeptTo32Bits) {
  const std::string_view digits = "123456789";
  EXPECT_EQ(ByteSum(reinterpret_cast<const std::uint8_t*>(digits.data()), 0), 0U);
  EXPECT_EQ(ByteSum(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x1DDU);
  const auto blank = CreateImageBuffer();
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(ByteSum(blank->data(), blank->size()), 0x07F80000U);
  const Bytes past(16843010, 0xFF);  // 255 * 16843010 = 2^32 + 254
  EXPECT_EQ(ByteSum(past.data(), past.size()), 254U);
}

// Word by word, as the programmers' sum is described: each pair read in the
// order asked, a lone last byte as the word's first byte beside a zero, the
// total in 64 bits and only then cut to 32.
std::uint32_t WordByWord(const Bytes& data, std::size_t start, std::size_t size, bool high_first) {
  std::uint64_t total = 0;
  for (std::size_t i = start; i < start + size; i += 2) {
    const std::uint64_t first = data[i];
    const std::uint64_t second = i + 1 < start + size ? data[i + 1] : 0;
    total += high_first ? first << 8 | second : first | second << 8;
  }
  return static_cast<std::uint32_t>(total % (std::uint64_t{1} << 32));
}

// Known sums: nothing, the check string's digits (odd: the last byte stands
// alone), one pair, a blank image (every lane of the eight-byte steps as full
// as it gets), and a sum past 32 bits.
TEST(WordSum, AddsTheWordsInEachOrderKeptTo32Bits) {
  const auto blank = CreateImageBuffer();
  ASSERT_NE(blank, nullptr);
  const struct {
    const char* what;
    Bytes data;
    std::uint32_t low_first;
    std::uint32_t high_first;
  } cases[] = {
      {"nothing", {}, 0, 0},
      {"the digits 1 to 9", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xD509U, 0x109D4U},
      {"one pair", {0x12, 0x34}, 0x3412U, 0x1234U},
      {"a blank image", Bytes(blank->begin(), blank->end()), 0xFFFC0000U, 0xFFFC0000U},
      {"65538 words of 0xFFFF", Bytes(std::size_t{2} * 65538, 0xFF), 0xFFFEU, 0xFFFEU},  // 2^32 + 0xFFFE
  };
  for (const auto& row : cases) {
    const WordSums sums = SumWords(row.data.data(), row.data.size());
    EXPECT_EQ(sums.low_first, row.low_first) << row.what;
    EXPECT_EQ(sums.high_first, row.high_first) << row.what;
  }
}

// Every length up to a few steps from every start, and whole images whose
// sums wrap, against the word-by-word sum.
TEST(WordSum, AgreesWithTheWordByWordSumAtEveryLengthAndStart) {
  const Bytes data = Pattern(40);
  for (std::size_t start = 0; start < 4; ++start) {
    for (std::size_t size = 0; start + size <= data.size(); ++size) {
      const WordSums sums = SumWords(data.data() + start, size);
      EXPECT_EQ(sums.low_first, WordByWord(data, start, size, false))
          << "start " << start << ", size " << size;
      EXPECT_EQ(sums.high_first, WordByWord(data, start, size, true))
          << "start " << start << ", size " << size;
    }
  }
  for (const std::size_t size : {ImageSize - 1, ImageSize}) {
    const Bytes image = Pattern(size, 7);
    const WordSums sums = SumWords(image.data(), image.size());
    EXPECT_EQ(sums.low_first, WordByWord(image, 0, size, false)) << size;
    EXPECT_EQ(sums.high_first, WordByWord(image, 0, size, true)) << size;
  }
}

// A blank image; one whose only unequal pair is its last; a pair of equal
// bytes unlike their neighbours (a byte beside the next pair's is no pair);
// and then that pair made unequal.
TEST(UnequalPairs, TheFirstIsFoundOrNoneIsSaid) {
  auto image = CreateImageBuffer();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(FirstUnequalPair(*image), ImageSize / 2);
  (*image)[ImageSize - 1] = 0x00;
  EXPECT_EQ(FirstUnequalPair(*image), ImageSize / 2 - 1);
  (*image)[14] = 0x12;
  (*image)[15] = 0x12;
  EXPECT_EQ(FirstUnequalPair(*image), ImageSize / 2 - 1);
  (*image)[15] = 0x34;
  EXPECT_EQ(FirstUnequalPair(*image), 7U);
}

#ifndef _WIN32
class FileLengths : public ::testing::TestWithParam<std::size_t> {};

// Empty makes a blank image; a full image leaves the load's end-of-file check
// to decide that nothing more follows; a longer old output ends up cut.
TEST_P(FileLengths, AreConvertedByTheTool) {
  const ScratchDir dir;
  const Bytes input = Pattern(GetParam());
  WriteBytes(dir / "in", input);
  WriteBytes(dir / "out", Pattern(2 * ImageSize, 9));

  const Outcome outcome = RunTool(RunIn(dir.path(), {"in", "out"}));

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir / "out"), Converted(input));
}

INSTANTIATE_TEST_SUITE_P(Inputs, FileLengths, ::testing::Values(0, 1, 2, 3, ImageSize - 1, ImageSize));
#endif

}  // namespace
}  // namespace pairswap::testing
