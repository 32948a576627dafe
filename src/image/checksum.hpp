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

}  // namespace pairswap
