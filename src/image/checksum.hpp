// The checksums that image catalogues, device makers and programmer software
// show beside an image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pairswap {

// CRC-32 as zip, PNG and Ethernet compute it (reflected polynomial 0xEDB88320,
// starting from and finished with all ones).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// The sum of the bytes, kept to 32 bits: what programmer software shows as
// its buffer's checksum once a file is loaded (written 0x%08X, as the page
// and the documents write it).
std::uint32_t ByteSum(const std::uint8_t* data, std::size_t size);

// The sums of the 16-bit words, kept to 32 bits, in each order programmer
// software reads a word from two bytes: the first byte as its low half (low
// byte first) or as its high half (high byte first); written 0x%08X. Unlike
// the byte sum they see the order of each pair's bytes. A last byte without
// its partner counts as a word whose other byte is 0x00.
struct WordSums {
  std::uint32_t low_first;
  std::uint32_t high_first;
};
WordSums SumWords(const std::uint8_t* data, std::size_t size);

}  // namespace pairswap
