// A program that starts another one on its own console and stops it from
// the console once it is saving: console_stop.exe EVENT PROGRAM
// [ARGUMENTS...]. EVENT is "c", Ctrl-C sent to every process of the console
// as a user's key press sends it, or "break", Ctrl-Break sent to the
// program's own process group. The stop is raised once a name appears in
// the working folder that was not there when the program started: the new
// file the tool makes beside its output. Started with a console of its own
// (CREATE_NEW_CONSOLE), it shares that console with the program alone. Its
// standard handles are passed on, so that the tests read what the program
// says. It ends with the program's exit code, or with 125 for a wrong
// command line, 126 when the program cannot be started, 124 when no new name
// appeared within 30 s, and 123, saying why on standard error, when the event
// could not be raised.
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/child_windows.hpp"

using pairswap::testing::CommandLine;
using pairswap::testing::StartupWithOwnHandles;

namespace {

// Ctrl-C reaches this program too: it keeps running to wait for the other.
BOOL WINAPI KeepRunning(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

int NamesHere() {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(L".\\*", &found);
  if (search == INVALID_HANDLE_VALUE) {
    return 0;
  }
  int names = 0;
  do {
    ++names;
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return names;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3 || (std::wstring(argv[1]) != L"c" && std::wstring(argv[1]) != L"break")) {
    return 125;
  }
  const bool to_group = std::wstring(argv[1]) == L"break";
  std::wstring line = CommandLine({argv + 2, argv + argc});
  if (SetConsoleCtrlHandler(KeepRunning, TRUE) == 0) {
    return 125;
  }
  STARTUPINFOW startup = StartupWithOwnHandles();
  // A new process group ignores Ctrl-C (Windows turns it off there), but
  // not Ctrl-Break: Ctrl-C goes to the program in this one's group.
  const DWORD flags = to_group ? CREATE_NEW_PROCESS_GROUP : 0;
  const int names_before = NamesHere();
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                     &process) == 0) {
    return 126;
  }
  bool appeared = false;
  for (int look = 0; look < 6000 && !appeared; ++look) {  // 30 s
    if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) {
      break;
    }
    appeared = NamesHere() > names_before;
  }
  int status = 124;
  if (appeared) {
    const DWORD event = to_group ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    if (GenerateConsoleCtrlEvent(event, to_group ? process.dwProcessId : 0) == 0) {
      std::fprintf(stderr, "GenerateConsoleCtrlEvent(%s) failed: error %lu\n",
                   to_group ? "CTRL_BREAK_EVENT" : "CTRL_C_EVENT", GetLastError());
      TerminateProcess(process.hProcess, 99);
      status = 123;
    }
  } else {
    TerminateProcess(process.hProcess, 99);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return appeared && status != 123 ? static_cast<int>(code) : status;
}
