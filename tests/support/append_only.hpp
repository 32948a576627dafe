// A folder made append-only (chattr +a) for a test: no name in it can go.
#pragma once

#include <filesystem>
#include <utility>

#include "support/mount.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {

// Set when the object is made, where root may and the file system keeps the
// flag, and cleared again when it goes, whatever happened, so that the
// scratch folder can go.
class AppendOnlyFlag {
 public:
  explicit AppendOnlyFlag(std::filesystem::path folder) : folder_(std::move(folder)) {
    set_ = IsRoot() && Quiet("chattr +a " + Quoted(folder_));
  }
  ~AppendOnlyFlag() {
    if (set_) {
      Quiet("chattr -a " + Quoted(folder_));
    }
  }
  AppendOnlyFlag(const AppendOnlyFlag&) = delete;
  AppendOnlyFlag& operator=(const AppendOnlyFlag&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  std::filesystem::path folder_;
  bool set_ = false;
};

inline constexpr const char* AppendOnlyMissing = "chattr +a needs root and a file system that keeps the flag";

}  // namespace pairswap::testing
