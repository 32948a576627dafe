// Paths as the platform has them, passed through untouched: bytes on POSIX,
// UTF-16 on Windows; and the few things done to them the same way on both.
#pragma once

#include <cstdint>
#include <string>

namespace pairswap {

#ifdef _WIN32
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using Path = std::basic_string<PathChar>;

// ASCII text in the platform's path characters.
Path Widen(const char* ascii);

struct PathParts {
  Path folder;  // with no separator at its end; "." for a bare name
  Path name;    // "." where the path ends in a separator
};

// The folder and the last name of `path`. Windows separators are '\' and
// '/'; a drive ("C:name") stays with the folder.
PathParts SplitPath(const Path& path);

// A name for a new file beside the output, different for each `attempt`;
// `seed` makes runs differ (time and process id).
Path TempName(std::uint64_t seed, unsigned attempt);

// How often a fresh temporary name is tried before giving up.
inline constexpr unsigned TempNameTries = 100;

}  // namespace pairswap
