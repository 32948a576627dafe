#include "image/file_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace pairswap {

Status ReadUpTo(int fd, std::uint8_t* data, std::size_t size, std::size_t& count) {
  count = 0;
  while (count < size) {
    const ssize_t got = read(fd, data + count, size - count);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failed(errno);
    }
    if (got == 0) {
      break;
    }
    count += static_cast<std::size_t>(got);
  }
  return Fine();
}

Status WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, data + done, size - done);
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failed(errno);
    }
    if (put == 0) {  // not expected from a file, but it must not spin
      return Failed(EIO);
    }
    done += static_cast<std::size_t>(put);
  }
  return Fine();
}

Status CloseFile(int fd) {
  // On Linux the descriptor is released even when close reports EINTR, so a
  // retry could close somebody else's file; the write may be lost, though.
  if (close(fd) != 0) {
    return Failed(errno);
  }
  return Fine();
}

}  // namespace pairswap
