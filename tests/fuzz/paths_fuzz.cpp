// The path code's promises, for both platforms' rules on any machine: the
// name never holds a separator and is never empty; the path is its folder,
// separators, and its name; the root stays whole with the folder; the same
// answer for bytes and for UTF-16 units; and the new file's names are
// hidden, hold no separator and differ at every attempt.
//
// Input: one byte that picks the rules (and whether the new file's names are
// checked, with the path's first bytes as their seed), then the path: bytes,
// and the same again as UTF-16 units, one for each byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "os/path.hpp"

namespace pairswap {
namespace {

void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

bool IsSeparator(char unit, PathRules rules) {
  return unit == '/' || (rules == PathRules::Windows && unit == '\\');
}

void CheckSplit(std::string_view path, PathRules rules) {
  const BasicPathParts<char> parts = SplitPathBy(path, rules);
  const std::size_t root = RootLength(path, rules);
  // A root ends after a separator or a drive's colon, or with the path:
  // never inside a name.
  Require(root <= path.size());
  Require(root == 0 || root == path.size() || IsSeparator(path[root - 1], rules) ||
          (rules == PathRules::Windows && path[root - 1] == ':'));

  Require(!parts.name.empty());
  for (const char unit : parts.name) {
    Require(!IsSeparator(unit, rules));
  }
  Require(!parts.folder.empty());

  // The path ends in its name, or is a root or ends in a separator ("." then).
  const bool bare = path.size() == root || IsSeparator(path.back(), rules);
  Require(bare ? parts.name == "." : path.ends_with(parts.name));
  const std::string_view head = bare ? path : path.substr(0, path.size() - parts.name.size());

  if (head.empty()) {  // a bare name, in the current folder
    Require(parts.folder == "." && root == 0);
    return;
  }
  // The folder, then only separators; it keeps the path's whole root, and
  // ends in a separator only where it is that root.
  Require(head.starts_with(parts.folder));
  for (const char unit : head.substr(parts.folder.size())) {
    Require(IsSeparator(unit, rules));
  }
  Require(parts.folder.size() >= root);
  Require(RootLength<char>(parts.folder, rules) == root);
  Require(parts.folder.size() == root || !IsSeparator(parts.folder.back(), rules));
}

// The UTF-16 instantiation answers as the byte one does, unit for byte.
void CheckSameInUnits(std::string_view path, PathRules rules) {
  std::u16string units;
  for (const char byte : path) {
    units += static_cast<char16_t>(static_cast<unsigned char>(byte));
  }
  const BasicPathParts<char> bytes = SplitPathBy(path, rules);
  const BasicPathParts<char16_t> wide = SplitPathBy<char16_t>(units, rules);
  Require(RootLength<char16_t>(units, rules) == RootLength(path, rules));
  Require(wide.folder.size() == bytes.folder.size() && wide.name.size() == bytes.name.size());
  for (std::size_t at = 0; at < bytes.folder.size(); ++at) {
    Require(wide.folder[at] == static_cast<unsigned char>(bytes.folder[at]));
  }
  for (std::size_t at = 0; at < bytes.name.size(); ++at) {
    Require(wide.name[at] == static_cast<unsigned char>(bytes.name[at]));
  }
}

void CheckTempNames(std::string_view input) {
  std::uint64_t seed = 0;
  std::memcpy(&seed, input.data(), std::min(input.size(), sizeof seed));
  constexpr unsigned Tries = 100;  // as many as the save makes
  std::set<Path> names;
  for (unsigned attempt = 0; attempt < Tries; ++attempt) {
    const Path name = TempName(seed, attempt);
    Require(name.starts_with(Widen(".pairswap-")));
    Require(name.find_first_of(Widen("/\\")) == Path::npos);
    names.insert(name);
  }
  Require(names.size() == Tries);
}

}  // namespace
}  // namespace pairswap

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  using pairswap::PathRules;
  const PathRules rules = (data[0] & 1) == 0 ? PathRules::Posix : PathRules::Windows;
  const std::string_view path(reinterpret_cast<const char*>(data) + 1, size - 1);
  pairswap::CheckSplit(path, rules);
  pairswap::CheckSameInUnits(path, rules);
  if ((data[0] & 2) != 0) {  // a quarter of the runs: the seed space is small
    pairswap::CheckTempNames(path);
  }
  return 0;
}
