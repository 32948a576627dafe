#include "os/path.hpp"

#include <cstring>

namespace pairswap {

Path Widen(const char* ascii) { return Path(ascii, ascii + std::strlen(ascii)); }

PathParts SplitPath(const Path& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of(L"\\/");
#else
  const std::size_t slash = path.rfind('/');
#endif
  PathParts parts;
  if (slash == Path::npos) {
    parts.folder = Widen(".");
    parts.name = path;
  } else {
    parts.folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    parts.name = path.substr(slash + 1);
  }
  if (parts.name.empty()) {
    parts.name = Widen(".");
  }
  return parts;
}

// Six letters from a 64-letter alphabet: names clash rarely, and the caller's
// exclusive create catches a clash.
Path TempName(std::uint64_t seed, unsigned attempt) {
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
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
