#include <algorithm>

#include "image/checksum.hpp"

namespace pairswap {

namespace {

// Eight bytes as one number, the first the lowest, whatever the machine.
std::uint64_t Eight(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int index = 7; index >= 0; --index) {
    value = value << 8 | bytes[index];
  }
  return value;
}

// Every other byte of eight, in four 16-bit lanes.
constexpr std::uint64_t Lanes = 0x00FF00FF00FF00FFU;
// So many steps may add to a lane before it could pass 16 bits: 256 * 255.
constexpr std::size_t StepsPerLane = 256;

std::uint32_t LaneTotal(std::uint64_t lanes) {
  return static_cast<std::uint32_t>((lanes & 0xFFFFU) + (lanes >> 16 & 0xFFFFU) + (lanes >> 32 & 0xFFFFU) +
                                    (lanes >> 48));
}

}  // namespace

WordSums SumWords(const std::uint8_t* data, std::size_t size) {
  // The bytes at even offsets and those at odd ones, summed apart, eight
  // bytes a step; each word is then the one byte plus 256 times the other.
  // Unsigned: each sum wraps at 2^32, and so do the word sums made of them,
  // as the programmers' sums do.
  std::uint32_t even = 0;
  std::uint32_t odd = 0;
  while (size >= 8) {
    const std::size_t steps = std::min(size / 8, StepsPerLane);
    std::uint64_t even_lanes = 0;
    std::uint64_t odd_lanes = 0;
    for (std::size_t step = 0; step < steps; ++step, data += 8) {
      const std::uint64_t eight = Eight(data);
      even_lanes += eight & Lanes;
      odd_lanes += eight >> 8 & Lanes;
    }
    size -= steps * 8;
    even += LaneTotal(even_lanes);
    odd += LaneTotal(odd_lanes);
  }
  for (std::size_t index = 0; index < size; ++index) {
    (index % 2 == 0 ? even : odd) += data[index];
  }
  return {even + (odd << 8), (even << 8) + odd};
}

}  // namespace pairswap
