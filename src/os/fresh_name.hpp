// Fresh temporary names beside the output, for every platform: the names of
// TempName, one per try. How many are tried is the save's (files/save.cpp).
#pragma once

#include <cstdint>

#include "os/path.hpp"

namespace pairswap {

class FreshNames {
 public:
  // `seed` makes runs differ (the time, the process).
  explicit FreshNames(std::uint64_t seed) : seed_(seed) {}

  // The next name, a different one at each call.
  Path Next() { return TempName(seed_, tried_++); }

 private:
  std::uint64_t seed_;
  unsigned tried_ = 0;
};

}  // namespace pairswap
