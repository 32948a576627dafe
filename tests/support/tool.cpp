#include "support/tool.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

namespace pairswap::testing {

namespace {

// The program under test: the one built beside the tests, or another build of
// the same sources named by PAIRSWAP_TOOL (the downloads' static program is
// tested so by the release build's tests).
const char* ToolBinary() {
  const char* other = std::getenv("PAIRSWAP_TOOL");
  return other != nullptr && *other != '\0' ? other : PAIRSWAP_BINARY;
}

// The build tree may lie where an ordinary user cannot reach it (a checkout
// under /root): runs as nobody use a copy of the binary in a directory that
// anyone may enter, removed when the tests end.
class SharedBinary {
 public:
  SharedBinary() {
    const auto dir = std::filesystem::temp_directory_path() / ("pairswap-bin-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, static_cast<std::filesystem::perms>(0755));
    path_ = dir / "pairswap";
    std::filesystem::copy_file(ToolBinary(), path_, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path_, static_cast<std::filesystem::perms>(0755));
  }
  ~SharedBinary() {
    std::error_code ignored;
    std::filesystem::remove_all(path_.parent_path(), ignored);
  }
  SharedBinary(const SharedBinary&) = delete;
  SharedBinary& operator=(const SharedBinary&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string BinaryFor(const ToolRun& run) {
  if (!(run.as_nobody || run.binary_for_nobody) || geteuid() != 0) {
    return ToolBinary();
  }
  static const SharedBinary shared;
  return shared.path().string();
}

// Reads both pipes to their ends at once: a tool that fills one of them
// while the other is read would otherwise wait forever.
void Drain(int out, int err, std::string& out_text, std::string& err_text) {
  std::vector<pollfd> open{{out, POLLIN, 0}, {err, POLLIN, 0}};
  while (!open.empty()) {
    if (poll(open.data(), open.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (auto it = open.begin(); it != open.end();) {
      char chunk[65536];
      const ssize_t got = it->revents == 0 ? 1 : read(it->fd, chunk, sizeof chunk);
      if (it->revents != 0 && got > 0) {
        (it->fd == out ? out_text : err_text).append(chunk, static_cast<std::size_t>(got));
      }
      if (got == 0 || (got < 0 && errno != EINTR)) {
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void Pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
}

// Ends a child that could not start what it was to run, telling the test
// why through `report` (closed on a successful exec, so an empty report
// means that it started).
[[noreturn]] void CannotStart(int report, const std::string& what) {
  const std::string text = what + ": " + std::strerror(errno);
  [[maybe_unused]] const ssize_t ignored = write(report, text.data(), text.size());
  _exit(126);
}

[[noreturn]] void StartChild(const ToolRun& run, const std::string& binary, int in, int out, int err,
                             int report) {
  signal(SIGPIPE, SIG_DFL);
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
    CannotStart(report, "dup2");
  }
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) {
    CannotStart(report, "chdir " + run.cwd.string());
  }
  if (!run.wrapper.empty()) {
    // In a sanitizer build: the leak checker cannot work under a tracer.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  if (run.same_layout) {
    // Kept across strace's fork and exec. A container's seccomp filter may
    // refuse it (EPERM): the layout then stays random, and a test that
    // counts on it may fail on a rare run, saying where.
    const int current = personality(0xffffffff);
    if (current != -1) {
      [[maybe_unused]] const int refused =
          personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
    }
  }
  for (const int ignored : run.ignored_signals) {
    signal(ignored, SIG_IGN);
  }
  if (run.umask) {
    umask(*run.umask);
  }
  if (run.file_size_limit) {
    const rlimit limit{*run.file_size_limit, *run.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      CannotStart(report, "setrlimit");
    }
  }
  if (run.address_space_limit) {
    const rlimit limit{*run.address_space_limit, *run.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      CannotStart(report, "setrlimit");
    }
  }
  if (run.as_nobody && geteuid() == 0) {
    if (setgroups(run.groups.size(), run.groups.data()) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0) {
      CannotStart(report, "becoming nobody");
    }
  }
  std::vector<std::string> words = run.wrapper;
#ifdef PAIRSWAP_EMULATOR
  for (std::string_view rest = PAIRSWAP_EMULATOR; !rest.empty();) {  // tab-separated
    const std::size_t tab = std::min(rest.find('\t'), rest.size());
    words.emplace_back(rest.substr(0, tab));
    rest.remove_prefix(std::min(tab + 1, rest.size()));
  }
#endif
  words.push_back(binary);
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  CannotStart(report, "cannot run " + words.front());
}

}  // namespace

bool IsRoot() { return geteuid() == 0; }

void Own(const std::filesystem::path& path, uid_t user, gid_t group) {
  ASSERT_EQ(chown(path.c_str(), user, group), 0) << path;
}

ino_t Inode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

bool AsNobody(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0)) {
      _exit(126);
    }
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunningTool::RunningTool(const ToolRun& run) {
  signal(SIGPIPE, SIG_IGN);  // a tool that stops reading early must not end the test
  int in[2];
  int out[2];
  int err[2];
  if (run.stdin_bytes) {
    Pipe(in);
  } else {
    in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    in[1] = -1;
  }
  Pipe(out);
  Pipe(err);
  int report[2];
  Pipe(report);
  const std::string binary = BinaryFor(run);
  pid_ = fork();
  if (pid_ < 0) {
    throw std::system_error(errno, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    StartChild(run, binary, in[0], out[1], err[1], report[1]);
  }
  close(report[1]);
  char why[512];
  ssize_t got = 0;
  while ((got = read(report[0], why, sizeof why)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    not_started_.assign(why, static_cast<std::size_t>(got));
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (run.stdin_bytes) {
    // Fed from a thread: the pipe holds less than an image.
    std::thread([fd = in[1], bytes = *run.stdin_bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
          continue;
        }
        if (put <= 0) {
          break;
        }
        done += static_cast<std::size_t>(put);
      }
      close(fd);
    }).detach();
  }
}

RunningTool::~RunningTool() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

Outcome RunningTool::Wait() {
  Outcome outcome;
  Drain(out_, err_, outcome.out, outcome.err);
  close(err_);
  close(out_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "waitpid");
    }
  }
  pid_ = -1;
  if (!not_started_.empty()) {
    // A wrapper or tool that is missing proves nothing: the test fails.
    ADD_FAILURE() << not_started_;
  }
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

ToolRun RunIn(const std::filesystem::path& cwd, std::vector<std::string> args) {
  ToolRun run;
  run.args = std::move(args);
  run.cwd = cwd;
  return run;
}

Outcome RunTool(const ToolRun& run) { return RunningTool(run).Wait(); }

}  // namespace pairswap::testing
