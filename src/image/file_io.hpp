// The narrow seam between the steps and the kernel's read and write calls:
// loops that survive EINTR and short transfers, and report the first real
// error as an errno value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/status.hpp"

namespace pairswap {

// Reads from `fd` into `data` until `size` bytes are in or the file ends.
// `count` receives the number of bytes read, also on failure.
Status ReadUpTo(int fd, std::uint8_t* data, std::size_t size, std::size_t& count);

// Writes all `size` bytes of `data` to `fd`.
Status WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// Closes `fd`; a failed close is a failure (the kernel may report a lost
// write only here). The descriptor is gone either way.
Status CloseFile(int fd);

}  // namespace pairswap
