// Holding back requests to stop on POSIX: while a file is replaced or
// written, the signals that would end the process are blocked, so that none
// leaves a temporary file or half an image behind. The faults that the
// process causes itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS)
// are not held: blocking them is undefined.
//
// sigprocmask, sigpending and sigaction fail only on invalid arguments, which
// these fixed sets and signal numbers are not; their results are not checked.
#include <signal.h>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// Every signal whose default action ends the process, but the faults. The
// real-time signals end it too, and are added by range.
constexpr int Stops[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : Stops) {
    sigaddset(&set, signal);
  }
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);
  }
#endif
  return set;
}

}  // namespace

StopGuard::StopGuard() : held_(StopSet()) { sigprocmask(SIG_BLOCK, &held_, &previous_); }

// A signal that came meanwhile is delivered now and ends the process.
StopGuard::~StopGuard() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

// Only a signal that will end the process counts: not one the tool was
// started with blocked, or ignored (nohup).
bool StopGuard::Requested() const {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&held_, signal) == 1 && sigismember(&pending, signal) == 1 &&
        sigismember(&previous_, signal) == 0) {
      struct sigaction action {};
      sigaction(signal, nullptr, &action);
      if (action.sa_handler != SIG_IGN) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace pairswap::posix
