#include "support/tool_windows.hpp"

#include "support/quote_windows.hpp"

#include <windows.h>

#include <stdexcept>

namespace pairswap::testing {

// Under Wine the build tree's Unix path is reached through drive Z:.
std::wstring ToolPath() {
  std::wstring path = std::filesystem::path(PAIRSWAP_BINARY).wstring();
  if (!path.empty() && path.front() == L'/') {
    path.insert(0, L"Z:");
  }
  for (auto& c : path) {
    c = c == L'/' ? L'\\' : c;
  }
  return path;
}

namespace {

void Check(BOOL ok, const char* what) {
  if (ok == 0) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(GetLastError()));
  }
}

}  // namespace

WindowsOutcome RunWindowsTool(const std::filesystem::path& cwd, const std::vector<std::wstring>& args,
                              unsigned long time_limit_ms, unsigned long creation_flags,
                              const std::wstring& program) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr;
  HANDLE in_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  Check(CreatePipe(&in_read, &in_write, &inherit, 0), "CreatePipe");
  Check(CreatePipe(&err_read, &err_write, &inherit, 1 << 16), "CreatePipe");
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  std::wstring line = Quoted(program.empty() ? ToolPath() : program);
  for (const auto& arg : args) {
    line += L" " + Quoted(arg);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = err_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, creation_flags, nullptr,
                       cwd.wstring().c_str(), &startup, &process),
        "CreateProcessW");
  CloseHandle(in_read);
  CloseHandle(err_write);

  WindowsOutcome outcome;
  outcome.finished = WaitForSingleObject(process.hProcess, time_limit_ms) == WAIT_OBJECT_0;
  if (!outcome.finished) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &outcome.exit_code);
  // The tool has ended, so all it wrote is in the pipe: read what is there,
  // not up to the end of the pipe, which comes only when every copy of its
  // write end is closed, and any process started meanwhile with inherited
  // handles (under Wine, a helper of its own) may hold one.
  char chunk[4096];
  DWORD available = 0;
  DWORD got = 0;
  while (PeekNamedPipe(err_read, nullptr, 0, nullptr, &available, nullptr) != 0 && available > 0 &&
         ReadFile(err_read, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    outcome.err.append(chunk, got);
  }
  CloseHandle(in_write);
  CloseHandle(err_read);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace pairswap::testing
