#include "os/file.hpp"

namespace pairswap {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    CloseThrownAway(*this);
    native_ = other.native_;
    other.native_ = None;
  }
  return *this;
}

File::~File() { CloseThrownAway(*this); }

Status ReadUpTo(const File& file, std::uint8_t* data, std::size_t size, std::size_t& count) {
  count = 0;
  while (count < size) {
    std::size_t got = 0;
    if (Status read = ReadSome(file, data + count, size - count, got); !read.ok()) {
      return read;
    }
    // Zero bytes without an error means the end, so count may stay below size.
    if (got == 0) {
      break;
    }
    count += got;
  }
  return Fine();
}

Status WriteAll(const File& file, ByteSpan bytes) {
  std::size_t done = 0;
  return WriteAll(file, bytes, done);
}

Status WriteAll(const File& file, ByteSpan bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    std::size_t put = 0;
    if (Status written = WriteSome(file, bytes.data() + done, bytes.size() - done, put); !written.ok()) {
      return written;
    }
    // After a failure, done still tells how much was written before it.
    done += put;
  }
  return Fine();
}

}  // namespace pairswap
