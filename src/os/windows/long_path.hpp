// Windows limits a plain path to MAX_PATH (260) characters; a full path with
// the \\?\ prefix (\\?\UNC\ for \\server\share paths) may be about 32,767
// characters long, and goes to the file system as it is. Kept free of the
// Windows headers, so that it can be checked anywhere.
#pragma once

#include <string>

namespace pairswap {

inline constexpr std::size_t PlainPathLimit = 260;  // MAX_PATH, with its terminating NUL

// `full` is an absolute path as GetFullPathNameW gives it. A short path, or
// one that already has a prefix, is returned as it is.
inline std::wstring WithLongPathPrefix(const std::wstring& full) {
  if (full.size() < PlainPathLimit || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

}  // namespace pairswap
