// The result of a step that touches the file system.
#pragma once

#include <cstdint>

namespace pairswap {

// Either fine, or the reason a step failed: the platform's error code (errno
// on POSIX, GetLastError on Windows), or a fixed text where no code says it.
// The caller knows which path it was about.
struct Status {
  std::uint32_t code = 0;
  const char* text = nullptr;

  [[nodiscard]] bool ok() const { return code == 0 && text == nullptr; }
};

inline Status Fine() { return {}; }
inline Status Failed(std::uint32_t code) { return {code, nullptr}; }
inline Status Failed(const char* text) { return {0, text}; }

}  // namespace pairswap
