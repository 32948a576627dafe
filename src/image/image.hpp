// The one working image and the conversion: no file and no system call, so
// that it builds for any target, a browser's included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace pairswap {

inline constexpr std::size_t ImageSize = 524288;  // 0x80000, 512 KiB
inline constexpr std::uint8_t PadByte = 0xFF;

// Whether an input of `size` bytes fits the image (what is said of one that
// does not: messages::TooLargeReason).
constexpr bool FitsImage(std::uintmax_t size) { return size <= ImageSize; }

// Seen as ImageSize / 2 pairs; pair k is the bytes at offsets 2k and 2k+1.
using ImageBuffer = std::array<std::uint8_t, ImageSize>;

// A new image with every byte PadByte, or null when the memory is not there.
// Asked of malloc, which says null: the C++ library's nothrow new throws and
// catches inside, and with no memory left even that throw ends the process.
struct FreeImage {
  void operator()(ImageBuffer* image) const;
};
using ImageHandle = std::unique_ptr<ImageBuffer, FreeImage>;
ImageHandle CreateImageBuffer();

// Exchanges the two bytes of every pair of the whole image, in place.
void SwapBytePairs(ImageBuffer& image);

// The first pair whose two bytes differ, counted from 0, or ImageSize / 2 when
// the two bytes of every pair are equal: then the swap leaves the image as it
// was, and nothing shown of it can tell it from its conversion.
std::size_t FirstUnequalPair(const ImageBuffer& image);

}  // namespace pairswap
