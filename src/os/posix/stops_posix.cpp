// Holding back requests to stop on POSIX: the stop signals are blocked while
// a file is replaced, so that a stop never leaves a temporary file behind.
//
// sigprocmask, sigpending and sigaction fail only on invalid arguments, which
// these fixed sets and signal numbers are not; their results are not checked.
#include <signal.h>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

constexpr int StopSignals[] = {SIGHUP, SIGINT, SIGTERM};

// A signal that is pending and will end the process once released: not one
// the tool was started with blocked, or ignored (nohup).
bool WillStop(int signal, const sigset_t& pending, const sigset_t& previous) {
  if (sigismember(&pending, signal) != 1 || sigismember(&previous, signal) == 1) {
    return false;
  }
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler != SIG_IGN;
}

sigset_t Pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return pending;
}

}  // namespace

StopGuard::StopGuard() {
  sigemptyset(&held_);
  for (const int signal : StopSignals) {
    sigaddset(&held_, signal);
  }
  sigprocmask(SIG_BLOCK, &held_, &previous_);
}

// A signal that came meanwhile is delivered now and ends the process.
StopGuard::~StopGuard() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

bool StopGuard::Requested() const {
  const sigset_t pending = Pending();
  for (const int signal : StopSignals) {
    if (WillStop(signal, pending, previous_)) {
      return true;
    }
  }
  return false;
}

// Setting a pending signal's action to "ignore" discards it (POSIX); the
// action is then put back as it was.
void StopGuard::Forget() const {
  const sigset_t pending = Pending();
  for (const int signal : StopSignals) {
    if (WillStop(signal, pending, previous_)) {
      struct sigaction ignore {};
      struct sigaction before {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(signal, &ignore, &before);
      sigaction(signal, &before, nullptr);
    }
  }
}

}  // namespace pairswap::posix
