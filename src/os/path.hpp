// Paths as the platform has them, passed through untouched: bytes on POSIX,
// UTF-16 on Windows; and the few things done to them the same way on both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pairswap {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using Path = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

// ASCII text in the platform's path characters; a byte past 0x7F becomes the
// character of the same number (Latin-1), never a negative one.
Path Widen(const char* ascii);

// The same, made when compiling: text to hand on where no memory may be
// left to make it.
template <std::size_t Size>
struct FixedText {
  PathChar text[Size] = {};
  [[nodiscard]] constexpr PathView view() const { return {text, Size - 1}; }
};
template <std::size_t Size>
constexpr FixedText<Size> WidenFixed(const char (&ascii)[Size]) {
  FixedText<Size> fixed;
  for (std::size_t at = 0; at < Size; ++at) {
    fixed.text[at] = static_cast<PathChar>(static_cast<unsigned char>(ascii[at]));
  }
  return fixed;
}

// Whose rules a path follows. POSIX: '/' separates, and a leading '/' is the
// root. Windows: '\' and '/' separate, and a path may begin with a root:
// "C:\" (a drive's root), "C:" (that drive's current folder), "\" (the
// current drive's root), "\\server\share\", or a prefixed "\\?\C:\",
// "\\?\UNC\server\share\", "\\.\device\".
enum class PathRules : std::uint8_t { Posix, Windows };
#ifdef _WIN32
inline constexpr PathRules NativeRules = PathRules::Windows;
#else
inline constexpr PathRules NativeRules = PathRules::Posix;
#endif

template <class Char>
struct BasicPathParts {
  std::basic_string<Char> folder;  // with no separator at its end, but for a root; "." for a bare name
  std::basic_string<Char> name;    // never holds a separator; "." where the path is a root or ends in one
};
using PathParts = BasicPathParts<PathChar>;

// How many of the path's first characters are its root (0: a relative path).
template <class Char>
std::size_t RootLength(std::basic_string_view<Char> path, PathRules rules);

// The folder and the last name of `path`; the root stays whole with the
// folder: "C:\rom.bin" is "C:\" and "rom.bin", "C:rom.bin" is "C:" and
// "rom.bin", "\\server\share\rom.bin" is "\\server\share\" and "rom.bin".
// Each platform's rules can be asked for on any machine (for the tests).
template <class Char>
BasicPathParts<Char> SplitPathBy(std::basic_string_view<Char> path, PathRules rules);

inline PathParts SplitPath(const Path& path) { return SplitPathBy<PathChar>(path, NativeRules); }

// A name for a new file beside the output, different for each `attempt`;
// `seed` makes runs differ (time and process id).
Path TempName(std::uint64_t seed, unsigned attempt);

}  // namespace pairswap
