/*
 * Runs the tool under strace, either to log its system calls or to hold it inside one. A log is
 * parsed line by line into records of name, arguments, result and path. To hold the tool, strace
 * delays the call while /proc shows when the traced child has entered it and whether it is still
 * there after the test has acted.
 */
#include "support/trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace pairswap::testing {

std::vector<std::string> Strace(const std::vector<std::string>& options) {
  std::vector<std::string> words{"strace", "-f", "-qq"};
  // Without a file of its own the trace would go to stderr and mix with what the tool writes
  // there. Only a separate "-o" word counts as naming one.
  if (std::find(options.begin(), options.end(), "-o") == options.end()) {
    words.insert(words.end(), {"-o", "/dev/null"});
  }
  words.insert(words.end(), options.begin(), options.end());
  words.emplace_back("--");
  return words;
}

std::vector<std::string> TraceTo(const std::filesystem::path& log, const std::string& calls,
                                 const std::vector<std::string>& options) {
  std::vector<std::string> words = options;
  words.insert(words.end(), {"-o", log.string(), "-e", "trace=" + calls});
  return Strace(words);
}

// For example, "12 fsync(3</tmp/a>) = 0" gives the name "fsync", the result "0", ok true and the
// path "/tmp/a"; "= -1 EACCES (...)" gives the result "-1" and ok false.
std::vector<Call> CallsOn(const std::filesystem::path& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(');
    const std::size_t result = line.rfind("= ");
    if (open == std::string::npos || result == std::string::npos) {
      continue;  // a signal, an exit, or a call strace split in two
    }
    std::size_t start = line.find_last_of(' ', open);
    start = start == std::string::npos ? 0 : start + 1;  // after a process id, when there is one
    Call call;
    call.name = line.substr(start, open - start);
    call.result = line.substr(result + 2);
    call.result = call.result.substr(0, call.result.find(' '));
    call.ok = !call.result.empty() && call.result.front() != '-' && call.result.front() != '?';
    call.arguments = line.substr(open + 1, result - open - 1);
    const std::size_t path = line.find('<', open);
    // Takes the path only when nothing but digits stands between the parenthesis and "<", as for a
    // descriptor in first place; AT_FDCWD</dir> or a quoted name holding "<" leaves it empty.
    if (path != std::string::npos && line.find_first_not_of("0123456789", open + 1) == path) {
      call.on = line.substr(path + 1, line.find('>', path) - path - 1);
    }
    calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> TracedCalls(const std::filesystem::path& log) {
  std::vector<std::string> named;
  for (const Call& call : CallsOn(log)) {
    named.push_back(call.name + "=" + call.result);
  }
  return named;
}

// Polls the first child listed for the tracer, so the tool must be that child. Gives 0 when 20
// seconds pass without a match.
pid_t WaitUntilTracedChildIsIn(pid_t tracer, long number) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string children =
      "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t child = 0;
    std::ifstream(children) >> child;
    long current = -1;
    if (child > 0) {
      std::ifstream("/proc/" + std::to_string(child) + "/syscall") >> current;
    }
    if (current == number) {
      return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}

namespace {

// What /proc says about the system call a process is in: its number, its
// arguments and where it was made, so that a later call of the same number
// reads differently.
std::string SyscallOf(pid_t pid) {
  std::string line;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/syscall"), line);
  return line;
}

}  // namespace

// `syscall` and `number` must mean the same call: strace is given the name, /proc shows the
// number. Any wrapper already in `run` is replaced, and `act` may run up to three times, each time
// on a new process.
Outcome RunHeldIn(ToolRun run, const std::string& syscall, long number, const std::function<void(pid_t)>& act,
                  const std::function<void()>& stage, const std::vector<std::string>& options) {
  for (const int hold_ms : {150, 1000, 5000}) {
    std::vector<std::string> words = options;
    // The delay is in microseconds, so a hold of 150 ms is written as 150000.
    words.insert(words.end(),
                 {"-e", "inject=" + syscall + ":delay_enter=" + std::to_string(hold_ms * 1000) + ":when=1"});
    run.wrapper = Strace(words);
    RunningTool tool(run);
    const pid_t held = WaitUntilTracedChildIsIn(tool.pid(), number);
    const std::string before = held > 0 ? SyscallOf(held) : "";
    if (held > 0) {
      act(held);
    }
    // A changed line means the hold ran out before `act` was done, so that run is discarded and a
    // longer hold tried.
    const bool caught = held > 0 && SyscallOf(held) == before;
    Outcome outcome = tool.Wait();
    if (caught) {
      return outcome;
    }
    // Comes after Wait, so that the tool has ended before its files are laid out again.
    stage();
  }
  ADD_FAILURE() << "the tool was never caught in " << syscall;
  return {};
}

}  // namespace pairswap::testing
