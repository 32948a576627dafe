// Whole transfers on top of the platform's single read and write calls:
// loops that survive short reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/platform.hpp"

namespace pairswap {

// Reads into `data` until `size` bytes are in or the file ends. `count`
// receives the number of bytes read, also on failure.
Status ReadUpTo(File file, std::uint8_t* data, std::size_t size, std::size_t& count);

// Writes all `size` bytes of `data`.
Status WriteAll(File file, const std::uint8_t* data, std::size_t size);

}  // namespace pairswap
