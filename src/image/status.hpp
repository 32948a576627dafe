// The result of a step that touches the file system.
#pragma once

namespace pairswap {

// Either fine, or the reason a step failed: an errno value, or a fixed text
// where no errno value says it. The caller knows which path it was about.
struct Status {
  int error = 0;
  const char* text = nullptr;

  [[nodiscard]] bool ok() const { return error == 0 && text == nullptr; }
};

inline Status Fine() { return {}; }
inline Status Failed(int error) { return {error, nullptr}; }
inline Status Failed(const char* text) { return {0, text}; }

}  // namespace pairswap
