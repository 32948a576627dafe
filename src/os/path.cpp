/*
 * Splits paths into folder and name by either platform's rules, and makes temporary names.
 * SplitPathBy first asks RootLength for the prefix that must stay whole, then scans back from the
 * end for the last separator. RootLength hands a Windows path that begins with two separators to
 * WindowsDoubleRoot. It all works on text alone, with no file system access and no shared state.
 */
#include "os/path.hpp"

#include <cstring>

namespace pairswap {

Path Widen(const char* ascii) {
  Path wide;
  for (; *ascii != '\0'; ++ascii) {
    wide += static_cast<PathChar>(static_cast<unsigned char>(*ascii));
  }
  return wide;
}

namespace {

template <class Char>
bool IsSeparator(Char unit, PathRules rules) {
  return unit == Char{'/'} || (rules == PathRules::Windows && unit == Char{'\\'});
}

template <class Char>
bool IsDriveLetter(Char unit) {
  return (unit >= Char{'A'} && unit <= Char{'Z'}) || (unit >= Char{'a'} && unit <= Char{'z'});
}

// Where the name that starts at `from` ends: at the next separator, or at
// the path's end.
template <class Char>
std::size_t NameEnd(std::basic_string_view<Char> path, std::size_t from) {
  while (from < path.size() && !IsSeparator(path[from], PathRules::Windows)) {
    ++from;
  }
  return from;
}

// "UNC" followed by a separator, in any case.
template <class Char>
bool IsUncMarker(std::basic_string_view<Char> path, std::size_t at) {
  static constexpr char Marker[] = "unc";
  if (path.size() < at + 4 || !IsSeparator(path[at + 3], PathRules::Windows)) {
    return false;
  }
  for (std::size_t letter = 0; letter < 3; ++letter) {
    const Char unit = path[at + letter];
    if (unit != Char(Marker[letter]) && unit != Char(Marker[letter] - 'a' + 'A')) {
      return false;
    }
  }
  return true;
}

// "\\server\share", "\\?\UNC\server\share", "\\?\C:", "\\.\device": without
// the separator that may follow.
template <class Char>
std::size_t WindowsDoubleRoot(std::basic_string_view<Char> path) {
  const bool prefixed = path.size() >= 4 && (path[2] == Char{'?'} || path[2] == Char{'.'}) &&
                        IsSeparator(path[3], PathRules::Windows);
  if (!prefixed || IsUncMarker(path, 4)) {
    // The server name starts after "\\", or after the eight characters of "\\?\UNC\", which
    // IsUncMarker has found to be there.
    const std::size_t server = prefixed ? 8 : 2;
    const std::size_t server_end = NameEnd(path, server);
    // A server with no share is all root. In "\\srv\pub\a" the server ends at 5 and the share at
    // 9; RootLength then adds the separator, giving 10.
    return server_end == path.size() ? server_end : NameEnd(path, server_end + 1);
  }
  if (path.size() >= 6 && IsDriveLetter(path[4]) && path[5] == Char{':'}) {
    return 6;
  }
  return NameEnd(path, 4);
}

}  // namespace

template <class Char>
std::size_t RootLength(std::basic_string_view<Char> path, PathRules rules) {
  if (path.empty()) {
    return 0;
  }
  if (rules == PathRules::Posix) {
    return path[0] == Char{'/'} ? 1 : 0;
  }
  if (path.size() >= 2 && IsSeparator(path[0], rules) && IsSeparator(path[1], rules)) {
    const std::size_t root = WindowsDoubleRoot(path);
    return root < path.size() && IsSeparator(path[root], rules) ? root + 1 : root;  // with its separator
  }
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == Char{':'}) {
    return path.size() >= 3 && IsSeparator(path[2], rules) ? 3 : 2;
  }
  return IsSeparator(path[0], rules) ? 1 : 0;
}

template <class Char>
BasicPathParts<Char> SplitPathBy(std::basic_string_view<Char> path, PathRules rules) {
  using Text = std::basic_string<Char>;
  const std::size_t root = RootLength(path, rules);
  std::size_t last = path.size();
  // Stopping at the root keeps its separators out of the scan. "a//b" has root 0 and stops with
  // `last` at 3, so the name is "b".
  while (last > root && !IsSeparator(path[last - 1], rules)) {
    --last;
  }
  BasicPathParts<Char> parts;
  parts.name = Text(path.substr(last));
  if (last == root) {  // no separator past the root
    parts.folder = root == 0 ? Text(1, Char{'.'}) : Text(path.substr(0, root));
  } else {
    // Drops the whole run of separators before the name, but never cuts into the root: for "a//b",
    // `end` goes from 2 to 1 and the folder is "a".
    std::size_t end = last - 1;
    while (end > root && IsSeparator(path[end - 1], rules)) {
      --end;
    }
    parts.folder = Text(path.substr(0, end));
  }
  if (parts.name.empty()) {
    parts.name = Text(1, Char{'.'});
  }
  return parts;
}

// The templates are defined in this file, so a character type not listed here would fail to link
// elsewhere.
template std::size_t RootLength(std::string_view, PathRules);
template std::size_t RootLength(std::wstring_view, PathRules);
template std::size_t RootLength(std::u16string_view, PathRules);
template BasicPathParts<char> SplitPathBy(std::string_view, PathRules);
template BasicPathParts<wchar_t> SplitPathBy(std::wstring_view, PathRules);
template BasicPathParts<char16_t> SplitPathBy(std::u16string_view, PathRules);

// Six letters from a 64-letter alphabet: names clash rarely, and the caller's
// exclusive create catches a clash.
Path TempName(std::uint64_t seed, unsigned attempt) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  // The product wraps at 64 bits by design. The multiplier is odd, so sums that differ in their
  // low 36 bits, the ones the six letters use, give different letters; a 32-bit `attempt`
  // therefore never repeats a name under one seed.
  std::uint64_t mixed = (seed + attempt) * 0x9E3779B97F4A7C15ULL;
  Path name = Widen(".pairswap-");
  for (int letter = 0; letter < 6; ++letter, mixed >>= 6) {
    name += static_cast<PathChar>(Letters[mixed & 63]);
  }
#ifdef _WIN32
  name += Widen(".tmp");
#endif
  return name;
}

}  // namespace pairswap
