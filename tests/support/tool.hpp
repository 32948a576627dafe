// Runs the built pairswap binary as a separate process, the way users do,
// with the real mechanisms the tests need around it: another user, a file-size
// limit, a umask, stdin from a pipe, or a wrapper such as strace.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace pairswap::testing {

inline constexpr uid_t Nobody = 65534;
inline constexpr gid_t NoGroup = 65534;
// Another user and a group that every Debian system has, for shared folders.
inline constexpr uid_t Daemon = 1;
inline constexpr gid_t Users = 100;

// True in a build of the plain POSIX save (PAIRSWAP_GENERIC_POSIX): the tests
// of what only Linux offers are skipped there, and only there.
#ifdef PAIRSWAP_GENERIC_POSIX
inline constexpr bool PlainPosixBuild = true;
#else
inline constexpr bool PlainPosixBuild = false;
#endif
#define SKIP_ON_PLAIN_POSIX(what)                                                               \
  if (PlainPosixBuild) {                                                                        \
    GTEST_SKIP() << "needs Linux's " << (what) << ", which the plain POSIX build does not use"; \
  }

struct ToolRun {
  std::vector<std::string> args;     // the tool's own arguments
  std::vector<std::string> wrapper;  // a command to run the tool under, e.g. strace
  std::filesystem::path cwd;         // empty: the test's own
  std::optional<Bytes> stdin_bytes;  // fed through a pipe; otherwise /dev/null
  bool as_nobody = false;            // drop root's privileges in the child
  bool binary_for_nobody = false;    // the wrapper drops them itself: a binary nobody can reach
  std::vector<gid_t> groups;         // nobody's supplementary groups, as setpriv --groups
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;  // bytes, as ulimit -v sets it in KiB
  std::optional<mode_t> umask;
  std::vector<int> ignored_signals;  // as nohup leaves SIGHUP
  // The address space laid out alike in every run (no randomization), so
  // that runs of the same build repeat call for call: a sanitizer's runtime
  // maps memory a call more or less depending on where things land. Where
  // the system refuses (a container's filter), the layout stays random.
  bool same_layout = false;
};

struct Outcome {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

class RunningTool {
 public:
  explicit RunningTool(const ToolRun& run);
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  Outcome Wait();

 private:
  pid_t pid_ = -1;
  std::string not_started_;  // why the child could not run what it was to run
  int out_ = -1;
  int err_ = -1;
};

// A run of the tool with `args`, started in `cwd`.
ToolRun RunIn(const std::filesystem::path& cwd, std::vector<std::string> args);

Outcome RunTool(const ToolRun& run);

// Runs `work` in a child process as the user nobody (when the tests run as
// root), as another user planting files would; true when it returned true.
bool AsNobody(const std::function<bool()>& work);

// Gives the file at `path` to `user` and `group` (a failure of the test
// when it cannot).
void Own(const std::filesystem::path& path, uid_t user, gid_t group);

// The inode of the file at `path` (a failure of the test when there is none).
ino_t Inode(const std::filesystem::path& path);

// True when the test process may do what only root may (mknod, chown).
bool IsRoot();

}  // namespace pairswap::testing
