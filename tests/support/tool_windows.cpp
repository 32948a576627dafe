#include "support/tool_windows.hpp"

#include "support/child_windows.hpp"

#include <windows.h>

#include <functional>
#include <stdexcept>

namespace pairswap::testing {

std::wstring BuildTreePath(const std::filesystem::path& tree_path) {
  std::wstring path = tree_path.wstring();
  if (!path.empty() && path.front() == L'/') {
    path.insert(0, L"Z:");
  }
  for (auto& c : path) {
    c = c == L'/' ? L'\\' : c;
  }
  return path;
}

std::wstring ToolPath() { return BuildTreePath(PAIRSWAP_BINARY); }

namespace {

void Check(BOOL ok, const char* what) {
  if (ok == 0) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(GetLastError()));
  }
}

}  // namespace

namespace {

// A run started, with the ends of its pipes that the test keeps.
struct Started {
  PROCESS_INFORMATION process{};
  HANDLE in_write = nullptr;
  HANDLE err_read = nullptr;
};

Started Start(const std::filesystem::path& cwd, const std::vector<std::wstring>& args,
              unsigned long creation_flags, const std::wstring& program) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Started started;
  HANDLE in_read = nullptr;
  HANDLE err_write = nullptr;
  Check(CreatePipe(&in_read, &started.in_write, &inherit, 0), "CreatePipe");
  Check(CreatePipe(&started.err_read, &err_write, &inherit, 1 << 16), "CreatePipe");
  SetHandleInformation(started.in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(started.err_read, HANDLE_FLAG_INHERIT, 0);

  std::vector<std::wstring> line_args{program.empty() ? ToolPath() : program};
  line_args.insert(line_args.end(), args.begin(), args.end());
  std::wstring line = CommandLine(line_args);
  STARTUPINFOW startup = StartupWith(in_read, err_write, err_write);
  Check(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, creation_flags, nullptr,
                       cwd.wstring().c_str(), &startup, &started.process),
        "CreateProcessW");
  CloseHandle(in_read);
  CloseHandle(err_write);
  return started;
}

// Ends the run as TerminateProcess ends a program unless it has `finished`,
// and gives what it said.
WindowsOutcome End(Started& started, bool finished) {
  WindowsOutcome outcome;
  outcome.finished = finished;
  if (!outcome.finished) {
    TerminateProcess(started.process.hProcess, 99);
    WaitForSingleObject(started.process.hProcess, INFINITE);
  }
  GetExitCodeProcess(started.process.hProcess, &outcome.exit_code);
  // The tool has ended, so all it wrote is in the pipe: read what is there,
  // not up to the end of the pipe, which comes only when every copy of its
  // write end is closed, and any process started meanwhile with inherited
  // handles (under Wine, a helper of its own) may hold one.
  char chunk[4096];
  DWORD available = 0;
  DWORD got = 0;
  while (PeekNamedPipe(started.err_read, nullptr, 0, nullptr, &available, nullptr) != 0 && available > 0 &&
         ReadFile(started.err_read, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    outcome.err.append(chunk, got);
  }
  CloseHandle(started.in_write);
  CloseHandle(started.err_read);
  CloseHandle(started.process.hThread);
  CloseHandle(started.process.hProcess);
  return outcome;
}

}  // namespace

WindowsOutcome RunWindowsTool(const std::filesystem::path& cwd, const std::vector<std::wstring>& args,
                              unsigned long time_limit_ms, unsigned long creation_flags,
                              const std::wstring& program) {
  Started started = Start(cwd, args, creation_flags, program);
  return End(started, WaitForSingleObject(started.process.hProcess, time_limit_ms) == WAIT_OBJECT_0);
}

WindowsOutcome RunWindowsToolEndedAfter(const std::filesystem::path& cwd,
                                        const std::vector<std::wstring>& args,
                                        const std::function<bool()>& ready, unsigned long after_ms,
                                        bool& was_ready) {
  Started started = Start(cwd, args, 0, {});
  was_ready = false;
  for (int look = 0; look < 6000 && !was_ready; ++look) {  // 30 s
    if (WaitForSingleObject(started.process.hProcess, 5) == WAIT_OBJECT_0) {
      return End(started, true);
    }
    was_ready = ready();
  }
  return End(started,
             WaitForSingleObject(started.process.hProcess, was_ready ? after_ms : 0) == WAIT_OBJECT_0);
}

}  // namespace pairswap::testing
