// The one working image and the steps that fill, convert and store it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/platform.hpp"

namespace pairswap {

inline constexpr std::size_t ImageSize = 524288;  // 0x80000, 512 KiB
inline constexpr std::uint8_t PadByte = 0xFF;

// Seen as ImageSize / 2 pairs; pair k is the bytes at offsets 2k and 2k+1.
using ImageBuffer = std::array<std::uint8_t, ImageSize>;

// A new image with every byte PadByte, or null when the memory is not there.
std::unique_ptr<ImageBuffer> CreateImageBuffer();

// Exchanges the two bytes of every pair of the whole image, in place.
void SwapBytePairs(ImageBuffer& image);

// Copies the file at `path` into the start of `image`; what the file does not
// cover keeps its value. Reads until end of file, so pipes and devices work.
// A directory, or more than ImageSize bytes, is refused.
Status LoadInputImage(const PathChar* path, ImageBuffer& image);

// Writes the whole image to `path` without ever leaving a damaged file there:
// a regular (or new) file is replaced by a complete, flushed new file; a
// device or FIFO is written directly. See save.cpp for the details.
Status SaveOutputImage(const PathChar* path, const ImageBuffer& image);

}  // namespace pairswap
