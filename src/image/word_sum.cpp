#include "image/checksum.hpp"

namespace pairswap {

std::uint32_t WordSum(const std::uint8_t* data, std::size_t size, WordOrder order) {
  // The bytes at even offsets and those at odd ones, summed apart; each word
  // is then the one byte plus 256 times the other. Unsigned: each sum wraps at
  // 2^32, and so does the word sum made of them, as the programmers' sum does.
  std::uint32_t even = 0;
  std::uint32_t odd = 0;
  std::size_t index = 0;
  for (; index + 1 < size; index += 2) {
    even += data[index];
    odd += data[index + 1];
  }
  if (index < size) {
    even += data[index];
  }
  return order == WordOrder::LowByteFirst ? even + (odd << 8) : (even << 8) + odd;
}

}  // namespace pairswap
