#include <algorithm>
#include <new>

#include "image/image.hpp"

namespace pairswap {

std::unique_ptr<ImageBuffer> CreateImageBuffer() {
  std::unique_ptr<ImageBuffer> image(new (std::nothrow) ImageBuffer);
  if (image) {
    image->fill(PadByte);
  }
  return image;
}

void SwapBytePairs(ImageBuffer& image) {
  for (std::size_t even = 0; even < image.size(); even += 2) {
    std::swap(image[even], image[even + 1]);
  }
}

}  // namespace pairswap
