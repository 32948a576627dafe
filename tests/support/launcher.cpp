// A program that starts another one with a console of its own, the way
// Explorer starts a program that files were dropped on: launcher.exe PROGRAM
// [ARGUMENTS...]. Copied as explorer.exe, it is the parent Explorer would be.
// Its standard handles are passed on, so that the tests read what the
// program says.
#include <windows.h>

#include <string>

#include "support/child_windows.hpp"

using pairswap::testing::CommandLine;
using pairswap::testing::StartupWithOwnHandles;

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    return 125;
  }
  std::wstring line = CommandLine({argv + 1, argv + argc});
  STARTUPINFOW startup = StartupWithOwnHandles();
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                     &startup, &process) == 0) {
    return 126;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
