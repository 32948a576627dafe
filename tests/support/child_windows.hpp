// Starting a child process on Windows: its command line, each argument
// quoted as the C runtime's parser reads it back, and the standard handles
// it is given.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pairswap::testing {

inline std::wstring Quoted(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The command line that runs `args[0]` with the rest.
inline std::wstring CommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    line += (line.empty() ? L"" : L" ") + Quoted(arg);
  }
  return line;
}

inline STARTUPINFOW StartupWith(HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  return startup;
}

// The standard handles this process has, passed on.
inline STARTUPINFOW StartupWithOwnHandles() {
  return StartupWith(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE));
}

}  // namespace pairswap::testing
