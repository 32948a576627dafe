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

// Runs the tool with `args` in `cwd`. Its standard input is a pipe that stays
// open and empty, which a tool waiting for Enter would wait on forever.
WindowsOutcome RunWindowsTool(const std::filesystem::path& cwd, const std::vector<std::wstring>& args,
                              unsigned long time_limit_ms = 30000);

}  // namespace pairswap::testing
