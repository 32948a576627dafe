// What the page calls: the command line's image core, one image per file.
// The page copies a file's bytes into a new image (the load), then converts
// it; every rule about the image lives in the core, not in the page. Each
// image lives as long as the page shows it, and the page frees it when it
// stops showing it.
#include <emscripten/emscripten.h>

#include <algorithm>

#include "image/checksum.hpp"
#include "image/image.hpp"
#include "messages.hpp"

using pairswap::ImageBuffer;

extern "C" {

EMSCRIPTEN_KEEPALIVE std::size_t pairswap_image_size() { return pairswap::ImageSize; }

// Null when a file of `size` bytes fits the image; otherwise why not. The size
// comes as a double, as a browser gives it: a whole number below 2^53, which
// may be past 4 GiB.
EMSCRIPTEN_KEEPALIVE const char* pairswap_refusal(double size) {
  return pairswap::FitsImage(static_cast<std::uintmax_t>(size)) ? nullptr
                                                                : pairswap::messages::TooLargeReason;
}

// A new image with every byte the pad byte, or null without the memory.
EMSCRIPTEN_KEEPALIVE ImageBuffer* pairswap_new_image() { return pairswap::CreateImageBuffer().release(); }

// Gives back an image from pairswap_new_image; null is allowed.
EMSCRIPTEN_KEEPALIVE void pairswap_free_image(ImageBuffer* image) {
  const pairswap::ImageHandle owned{image};  // its end frees it
}

EMSCRIPTEN_KEEPALIVE std::uint8_t* pairswap_image_bytes(ImageBuffer* image) { return image->data(); }

// Swaps the byte pairs of the loaded image.
EMSCRIPTEN_KEEPALIVE void pairswap_swap(ImageBuffer* image) { pairswap::SwapBytePairs(*image); }

// The figures below are of the image's first `size` bytes (at most the
// image's size): all of it for a conversion, the file's own bytes for a file
// shown as it is.

// The CRC-32.
EMSCRIPTEN_KEEPALIVE std::uint32_t pairswap_crc32(const ImageBuffer* image, std::size_t size) {
  return pairswap::Crc32(image->data(), std::min(size, image->size()));
}

// The sum of the bytes, kept to 32 bits, as programmer software shows it.
EMSCRIPTEN_KEEPALIVE std::uint32_t pairswap_byte_sum(const ImageBuffer* image, std::size_t size) {
  return pairswap::ByteSum(image->data(), std::min(size, image->size()));
}

// The sums of the 16-bit words, kept to 32 bits: low byte first, and high
// byte first.
EMSCRIPTEN_KEEPALIVE std::uint32_t pairswap_word_sum_low_first(const ImageBuffer* image, std::size_t size) {
  return pairswap::SumWords(image->data(), std::min(size, image->size())).low_first;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t pairswap_word_sum_high_first(const ImageBuffer* image, std::size_t size) {
  return pairswap::SumWords(image->data(), std::min(size, image->size())).high_first;
}

// The first pair of the image whose two bytes differ, or half the image's
// size when there is none.
EMSCRIPTEN_KEEPALIVE std::size_t pairswap_first_unequal_pair(const ImageBuffer* image) {
  return pairswap::FirstUnequalPair(*image);
}

}  // extern "C"
