// The part of an Output that holds back requests to stop, the same on every
// platform around the platform's own guard.
#pragma once

#include <chrono>
#include <optional>
#include <type_traits>

#include "os/system.hpp"

namespace pairswap {

// `Guard` holds requests back while it lives, and Requested() tells whether
// one came that will end the process when it goes. As a base's member it is
// released after everything the platform's output holds is cleaned up.
template <typename Guard>
class HoldsStops : public Output {
 public:
  // A guard that can be given the grace takes it (Windows); one with
  // nothing to give it to is made without (POSIX).
  void HoldStops(std::chrono::milliseconds close_grace) final {
    if constexpr (std::is_constructible_v<Guard, std::chrono::milliseconds>) {
      guard_.emplace(close_grace);
    } else {
      guard_.emplace();
    }
  }
  [[nodiscard]] bool StopRequested() const final { return guard_ && guard_->Requested(); }

 private:
  std::optional<Guard> guard_;
};

}  // namespace pairswap
