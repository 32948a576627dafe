// The checksum that image catalogues and device makers list beside an image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pairswap {

// CRC-32 as zip, PNG and Ethernet compute it (reflected polynomial 0xEDB88320,
// starting from and finished with all ones).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace pairswap
