#include "image/checksum.hpp"

namespace pairswap {

std::uint32_t ByteSum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;  // unsigned: it wraps at 2^32, as the programmers' sum does
  for (std::size_t index = 0; index < size; ++index) {
    sum += data[index];
  }
  return sum;
}

}  // namespace pairswap
