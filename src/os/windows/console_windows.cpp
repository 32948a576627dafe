// The console on Windows: whose it is, what started the tool, reading Enter
// from it, and messages on it.
#include <windows.h>

#include <tlhelp32.h>  // after windows.h, which it needs

#include <string>

#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

bool ConsoleIsOwn() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

System::Console StartedConsole() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const HWND window = GetConsoleWindow();
  System::Console console;
  console.own = ConsoleIsOwn();
  console.window_visible = window != nullptr && IsWindowVisible(window) != 0;
  console.input_is_console =
      input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
  return console;
}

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

void WaitForEnter() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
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

}  // namespace pairswap::windows
