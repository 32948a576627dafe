// Holding back requests to stop on Windows: Ctrl+C, Ctrl+Break and closing
// the console arrive on a thread of their own, and are held while a save
// runs; the process then ends by the request, as it would have.
#include <windows.h>

#include <atomic>

#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// The console control handler takes no argument, so it and the guard share
// these, for the whole process: the Windows side's one piece of state of
// that reach (the POSIX side's is SIGXFSZ, ignored for the whole process
// in system_posix.cpp).
std::atomic<bool> saving{false};
std::atomic<bool> stop_requested{false};
HANDLE save_finished = nullptr;     // manual-reset event, set when no save runs
std::atomic<DWORD> close_grace{0};  // milliseconds, as the running save gave it

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (!saving.load()) {
    return FALSE;  // the default: the process ends
  }
  stop_requested.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;  // the save gives up cleanly, then the guard ends the process
  }
  // The console is closing (or the session ends): the process ends as soon as
  // this returns, and Windows ends it anyway soon after the close, so the
  // save is waited for as long as it asked, to finish or give up. A save
  // still running then ends where it stands: its new file, marked but for
  // the moment from taking the mark off to the rename's answer
  // (windows.hpp), goes with its handle, and the output is the old file or,
  // after the rename, the whole new one.
  WaitForSingleObject(save_finished, close_grace.load());
  return TRUE;
}

}  // namespace

StopGuard::StopGuard(std::chrono::milliseconds grace) {
  if (save_finished == nullptr) {
    save_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  } else {
    ResetEvent(save_finished);
  }
  close_grace.store(static_cast<DWORD>(grace.count()));
  stop_requested.store(false);
  saving.store(true);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopGuard::~StopGuard() {
  saving.store(false);
  if (save_finished != nullptr) {
    SetEvent(save_finished);
  }
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (stop_requested.load()) {
    ExitProcess(STATUS_CONTROL_C_EXIT);  // as Ctrl+C would have ended it
  }
}

bool StopGuard::Requested() const { return stop_requested.load(); }

}  // namespace pairswap::windows
