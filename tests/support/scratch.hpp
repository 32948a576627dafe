// Test helpers: a private scratch directory, file contents, and the tool's
// expected output computed independently of the code under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace pairswap::testing {

using Bytes = std::vector<std::uint8_t>;

// `size` bytes that differ from their neighbours and from 0xFF runs.
Bytes Pattern(std::size_t size, unsigned seed = 1);

// The image the tool must produce from `input`: 524288 bytes, byte i of the
// input at offset i^1, 0xFF everywhere else.
Bytes Converted(const Bytes& input);

Bytes ReadBytes(const std::filesystem::path& path);
// A text file's whole content, or "" where there is none: for messages.
std::string Text(const std::filesystem::path& path);
// `mode` holds POSIX permission bits; on Windows only the write bits count.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes, unsigned mode = 0644);

// The names in a directory, to show that a run left nothing behind.
std::set<std::string> Names(const std::filesystem::path& dir);

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  [[nodiscard]] std::set<std::string> Names() const { return testing::Names(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace pairswap::testing
