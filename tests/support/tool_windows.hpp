// Runs the built pairswap.exe as a separate process on Windows (or Wine).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pairswap::testing {

struct WindowsOutcome {
  bool finished = false;  // false: still running at the time limit, and ended
  unsigned long exit_code = 0;
  std::string err;  // as written: UTF-8 when stderr is not a console
};

// The tool's own path, as Windows names it.
std::wstring ToolPath();

// Runs the tool with `args` in `cwd`, started with `creation_flags`
// (CreateProcessW's), or runs `program` with them where one is given. Its
// standard input is a pipe that stays open and empty, which a tool waiting
// for Enter would wait on forever. At the time limit it is ended as
// TerminateProcess ends a program.
WindowsOutcome RunWindowsTool(const std::filesystem::path& cwd, const std::vector<std::wstring>& args,
                              unsigned long time_limit_ms = 30000, unsigned long creation_flags = 0,
                              const std::wstring& program = {});

}  // namespace pairswap::testing
