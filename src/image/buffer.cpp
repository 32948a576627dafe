#include <cstdlib>
#include <cstring>
#include <new>

#include "image/image.hpp"

namespace pairswap {

void FreeImage::operator()(ImageBuffer* image) const {
  image->~ImageBuffer();
  std::free(image);
}

ImageHandle CreateImageBuffer() {
  void* memory = std::malloc(sizeof(ImageBuffer));
  if (memory == nullptr) {
    return nullptr;
  }
  ImageHandle image(new (memory) ImageBuffer);
  image->fill(PadByte);
  return image;
}

// Rotating a 16-bit word by 8 exchanges its two bytes whatever the machine's
// byte order. Written this way the compiler turns the loop into plain SSE2
// shifts and ors over 16 bytes at a time; the byte-by-byte swap became a
// slower pack-and-unpack shuffle.
void SwapBytePairs(ImageBuffer& image) {
  for (std::size_t even = 0; even < image.size(); even += 2) {
    std::uint16_t word;
    std::memcpy(&word, &image[even], sizeof word);
    word = static_cast<std::uint16_t>(word << 8 | word >> 8);
    std::memcpy(&image[even], &word, sizeof word);
  }
}

std::size_t FirstUnequalPair(const ImageBuffer& image) {
  std::size_t pair = 0;
  while (pair < image.size() / 2 && image[2 * pair] == image[2 * pair + 1]) {
    ++pair;
  }
  return pair;
}

}  // namespace pairswap
