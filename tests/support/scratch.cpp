/*
 * Makes reproducible inputs, computes the image expected from them, and moves bytes between memory
 * and disk in binary mode. The files live in a uniquely named directory tied to an object's
 * lifetime, whose flat listing shows what a run added or removed.
 */
#include "support/scratch.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "image/image.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {

Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761U + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245U + 12345U;
    // The low bits of a generator modulo 2^32 repeat after short cycles (the lowest just
    // alternates), so bits 16 to 23 are taken.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Converted(const Bytes& input) {
  Bytes image(ImageSize, 0xFF);
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Swaps neighbours: bytes 0, 1, 2 land at offsets 1, 0, 3, so a three-byte input leaves offset
    // 2 at 0xFF. An input longer than the image makes at() throw.
    image.at(i ^ 1U) = input[i];
  }
  return image;
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Tells a missing file from an empty one; both would otherwise read as no bytes.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const Bytes& bytes, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }
  // FAT keeps no permission bits and says so; anything else is a fault.
  std::error_code error;
  fs::permissions(path, static_cast<fs::perms>(mode), error);
  if (error && error != std::errc::function_not_supported) {
    throw fs::filesystem_error("cannot set permissions", path, error);
  }
}

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> made{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const auto unique = static_cast<unsigned>(now) * 31U + made++;
    path_ = fs::temp_directory_path() / ("pairswap-test-" + std::to_string(unique));
    // False means that the directory already exists: the counter has moved on, so the next attempt
    // tries another name.
    if (fs::create_directory(path_)) {
      fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
  // Tests may leave read-only directories behind; open them up to clean.
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(path_, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    // A directory is opened up before the iterator steps into it. Links are passed over, since
    // changing permissions follows them to targets that may lie outside.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  ignored.clear();
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace pairswap::testing
