// Holds back the signals that ask the tool to stop (SIGINT, SIGTERM, SIGHUP)
// while a file is being replaced, so that a stop can never leave a temporary
// file behind. A signal that arrives meanwhile stays pending; `Interrupted`
// tells whether one did, and the destructor lets it through, which ends the
// process by the signal's default action.
#pragma once

#include <signal.h>

namespace pairswap {

class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // True when a stop signal is pending that would end the process once let
  // through: not one the tool was started with ignored or blocked.
  [[nodiscard]] bool Interrupted() const;

 private:
  sigset_t held_{};
  sigset_t previous_{};
};

}  // namespace pairswap
