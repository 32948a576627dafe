// One routine for a fresh temporary name beside the output, for every
// platform: the names of TempName are tried in turn until one is free.
#pragma once

#include <cstdint>

#include "os/path.hpp"
#include "os/status.hpp"

namespace pairswap {

// `try_one(name)` makes the file under one name: Fine where it did, Exists
// where the name is taken (the next is tried), anything else ends the search.
template <typename Try>
Status WithFreshName(std::uint64_t seed, Path& name, const Try& try_one) {
  for (unsigned attempt = 0; attempt < TempNameTries; ++attempt) {
    name = TempName(seed, attempt);
    const Status tried = try_one(name);
    if (!tried.is(Failure::Exists)) {
      if (!tried.ok()) {
        name.clear();
      }
      return tried;
    }
  }
  name.clear();
  return Failed(Failure::Exists, messages::EveryFreshNameTaken);
}

}  // namespace pairswap
