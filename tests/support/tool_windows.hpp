// Runs the built pairswap.exe as a separate process on Windows (or Wine).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pairswap::testing {

struct WindowsOutcome {
  bool finished = false;  // false: still running at the time limit, and ended
  unsigned long exit_code = 0;
  std::string err;  // as written: UTF-8 when stderr is not a console
};

// A file of the build tree, as Windows names it: under Wine the tree's Unix
// path is reached through drive Z:.
std::wstring BuildTreePath(const std::filesystem::path& path);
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

// Runs the tool with `args` in `cwd`, as RunWindowsTool does, until `ready`
// (asked every few milliseconds while it runs) first says so, and ends it
// `after_ms` later as TerminateProcess ends a program, unless it ended
// first. `was_ready` tells whether `ready` ever said so (within 30 s).
WindowsOutcome RunWindowsToolEndedAfter(const std::filesystem::path& cwd,
                                        const std::vector<std::wstring>& args,
                                        const std::function<bool()>& ready, unsigned long after_ms,
                                        bool& was_ready);

}  // namespace pairswap::testing
