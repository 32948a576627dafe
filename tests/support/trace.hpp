// strace around a run of the tool: its fault injection, its logs read back
// call by call, and a run held inside one system call.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/tool.hpp"

namespace pairswap::testing {

// strace, following children, with `options` (-e inject=..., -P path),
// its own output discarded.
std::vector<std::string> Strace(const std::vector<std::string>& options);
// strace writing the calls in `calls` (a trace= list) to `log`, one line
// each, without process ids; `options` adds its own (-y: paths of descriptors).
std::vector<std::string> TraceTo(const std::filesystem::path& log, const std::string& calls,
                                 const std::vector<std::string>& options = {});

// A call of a trace that TraceTo wrote: its name, the path of the
// descriptor it was made on (with -y), whether it succeeded (no error, no
// result strace could not see), its result as strace shows it ("0", "-1",
// "?"), and its arguments.
struct Call {
  std::string name;
  std::string on;
  bool ok = false;
  std::string result;
  std::string arguments;
};

// The calls of a trace, in order; signals, exits and calls that strace
// split in two are left out.
std::vector<Call> CallsOn(const std::filesystem::path& log);
// Whether a call gives a file a name: a link, or a rename.
inline bool IsLink(const Call& call) { return call.name.starts_with("link"); }
inline bool IsNaming(const Call& call) { return IsLink(call) || call.name.starts_with("rename"); }

// The name of each call in a trace, in order, with its result ("renameat=0").
std::vector<std::string> TracedCalls(const std::filesystem::path& log);

// Waits (up to 20 s) until the process that `tracer` (strace) started is in
// the system call `number`, and gives its pid; 0 when it never got there.
pid_t WaitUntilTracedChildIsIn(pid_t tracer, long number);

// Runs the tool under strace, held for a moment when it first enters the
// system call `syscall` (number `number`), and calls `act` with the tool's
// pid while it waits there: to send it a signal, or to look at it in /proc.
// A loaded machine may notice the hold only after it ended: then `stage`
// puts the files back as they were and the run is repeated with a longer
// hold. A run that was never caught in the call is a failure of the test.
// `options` are strace's own besides the hold (another -e inject=...).
Outcome RunHeldIn(ToolRun run, const std::string& syscall, long number, const std::function<void(pid_t)>& act,
                  const std::function<void()>& stage, const std::vector<std::string>& options = {});

}  // namespace pairswap::testing
