// Windows limits a plain path to MAX_PATH (260) characters; a full path with
// the \\?\ prefix (\\?\UNC\ for \\server\share paths) may be about 32,767
// characters long, and goes to the file system as it is. Kept free of the
// Windows headers, so that it can be checked anywhere.
#pragma once

#include <string>

namespace pairswap {

inline constexpr std::size_t PlainPathLimit = 260;  // MAX_PATH, with its terminating NUL
// The longest full path the system takes, prefix included.
inline constexpr std::size_t LongPathLimit = 32767;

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

// The path of a new file named `name` beside the file at `full`, with the
// prefix where the two together need it.
inline std::wstring SiblingPath(const std::wstring& full, const std::wstring& name) {
  const std::size_t slash = full.find_last_of(L"\\/");
  return WithLongPathPrefix(full.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + name);
}

// The folder that holds the file at `full`, named with its separator at the
// end: a root (C:\, \\server\share\) needs it, and no "\." is added, which
// a \\?\ path would take as a name.
inline std::wstring FolderPath(const std::wstring& full) {
  const std::size_t slash = full.find_last_of(L"\\/");
  return full.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
}

// A full path in the form the system's own calls take (\??\C:\...,
// \??\UNC\server\share\...), for renaming a file through its handle.
inline std::wstring NtPath(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return L"\\??\\" + full.substr(4);
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\??\\UNC\\" + full.substr(2);
  }
  return L"\\??\\" + full;
}

// A full path without the \\?\ prefix (\\?\UNC\server\... as
// \\server\...): the form in which GetFullPathNameW resolves "." and "..".
inline std::wstring WithoutLongPathPrefix(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\UNC\\")) {
    return L"\\\\" + full.substr(8);
  }
  return full.starts_with(L"\\\\?\\") ? full.substr(4) : full;
}

// Where the symbolic link at `link` (a full path) leads, from the substitute
// name its reparse data holds: a relative name from the link's folder, an
// absolute one in the system's own form (\??\C:\..., \??\UNC\...) as a
// plain full path; "." and ".." are left for GetFullPathNameW to resolve.
inline std::wstring LinkTargetPath(const std::wstring& link, const std::wstring& substitute, bool relative) {
  if (relative) {
    return WithoutLongPathPrefix(FolderPath(link)) + substitute;
  }
  return substitute.starts_with(L"\\??\\") ? WithoutLongPathPrefix(L"\\\\?\\" + substitute.substr(4))
                                           : substitute;
}

// True when the last name of `full` names an alternate data stream
// (file.bin:stream): the part after a drive letter holds no colon otherwise.
inline bool NamesAStream(const std::wstring& full) {
  const std::size_t slash = full.find_last_of(L"\\/");
  return full.find(L':', slash == std::wstring::npos ? 2 : slash) != std::wstring::npos;
}

}  // namespace pairswap
