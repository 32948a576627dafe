/*
 * Both loops advance by what each call moved and hand its first failure straight back.
 */
#include "image/file_io.hpp"

namespace pairswap {

Status ReadUpTo(File file, std::uint8_t* data, std::size_t size, std::size_t& count) {
  count = 0;
  while (count < size) {
    std::size_t got = 0;
    if (Status read = ReadSome(file, data + count, size - count, got); !read.ok()) {
      return read;
    }
    if (got == 0) {
      // End of file is no failure: the caller sees it as count below size.
      break;
    }
    count += got;
  }
  return Fine();
}

Status WriteAll(File file, const std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t put = 0;
    // After 3 of 8 bytes, this asks for 5.
    if (Status written = WriteSome(file, data + done, size - done, put); !written.ok()) {
      return written;
    }
    done += put;
  }
  return Fine();
}

}  // namespace pairswap
