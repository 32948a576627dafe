// The console on Windows: whose it is, messages on it, and requests to stop.
#include <windows.h>

#include <tlhelp32.h>  // after windows.h, which it needs

#include <string>

#include "os/windows/started.hpp"
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// The console control handler takes no argument, so it and the guard share
// these: the one piece of process-wide state the tool keeps.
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
  // still running then ends where it stands: its new file, marked until the
  // rename, goes with its handle, and the output is the old file or, after
  // the rename, the whole new one.
  WaitForSingleObject(save_finished, close_grace.load());
  return TRUE;
}

bool ConsoleIsOwn() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

// The file name of the process that started this one, or empty.
std::wstring ParentName() {
  const File snapshot = Own(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.open()) {
    return {};
  }
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(Native(snapshot), &entry); more != 0;
       more = Process32NextW(Native(snapshot), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
    }
  }
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(Native(snapshot), &entry); more != 0;
       more = Process32NextW(Native(snapshot), &entry)) {
    if (parent != 0 && entry.th32ProcessID == parent) {
      return entry.szExeFile;
    }
  }
  return {};
}

}  // namespace

// The parent is looked up only where the console is the tool's own: a run
// from a prompt pays for nothing.
bool StartedByDrop() { return ConsoleIsOwn() && LooksLikeDrop(true, ParentName()); }

// A failure stays readable where the window would vanish with it.
void HoldConsoleOnFailure() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool input_is_console =
      input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
  const HWND window = GetConsoleWindow();
  if (!WaitsForEnter(ConsoleIsOwn(), window != nullptr && IsWindowVisible(window) != 0, input_is_console)) {
    return;
  }
  static constexpr auto PressEnter = WidenFixed(messages::PressEnterToClose);
  WriteError(PressEnter.view());
  wchar_t key = 0;
  DWORD got = 0;
  while (ReadConsoleW(input, &key, 1, &got, nullptr) != 0 && got == 1 && key != L'\r' && key != L'\n') {
  }
}

// A console takes UTF-16 as it is; anything else (a file, a pipe) gets UTF-8,
// made on the stack where it fits (as a refusal for want of memory does).
void WriteError(std::wstring_view message) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(error, &mode) != 0) {
    WriteConsoleW(error, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr,
                                       0, nullptr, nullptr);
  if (size <= 0) {
    return;
  }
  char on_stack[512];
  std::string on_heap;
  char* utf8 = on_stack;
  if (static_cast<std::size_t>(size) > sizeof on_stack) {
    on_heap.resize(static_cast<std::size_t>(size));
    utf8 = on_heap.data();
  }
  WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), utf8, size, nullptr,
                      nullptr);
  File stream = Own(error);
  (void)WriteAll(stream,
                 ByteSpan(reinterpret_cast<const std::uint8_t*>(utf8), static_cast<std::size_t>(size)));
  (void)stream.Release();  // the process's own standard error stays open
}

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
