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

// How programmer software reads a 16-bit word from two bytes: the first byte
// as its low half, or as its high half.
enum class WordOrder { LowByteFirst, HighByteFirst };

// The sum of the 16-bit words, each pair of bytes read in `order`, kept to 32
// bits: the word sum programmer software shows (written 0x%08X). Unlike the
// byte sum it sees the order of each pair's bytes. A last byte without its
// partner counts as a word whose other byte is 0x00.
std::uint32_t WordSum(const std::uint8_t* data, std::size_t size, WordOrder order);

}  // namespace pairswap
