#include "image/signal_guard.hpp"

namespace pairswap {

namespace {
constexpr int StopSignals[] = {SIGHUP, SIGINT, SIGTERM};
}

// sigprocmask, sigpending and sigaction fail only on invalid arguments, which
// these fixed sets and signal numbers are not; their results are not checked.
SignalGuard::SignalGuard() {
  sigemptyset(&held_);
  for (const int signal : StopSignals) {
    sigaddset(&held_, signal);
  }
  sigprocmask(SIG_BLOCK, &held_, &previous_);
}

SignalGuard::~SignalGuard() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

bool SignalGuard::Interrupted() const {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (const int signal : StopSignals) {
    if (sigismember(&pending, signal) == 1 && sigismember(&previous_, signal) == 0) {
      struct sigaction action {};
      sigaction(signal, nullptr, &action);
      if (action.sa_handler != SIG_IGN) {  // pending while ignored: dropped on release
        return true;
      }
    }
  }
  return false;
}

}  // namespace pairswap
