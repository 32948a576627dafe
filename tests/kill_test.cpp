// A hard stop (kill -9) during a save, against the built binary under
// strace: at each step before the new file takes the output's name every
// file stays as it was and nothing is left beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "support/mount.hpp"
#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// ----- a hard stop (kill -9) at each step of the save -----

// Each system call of a run, as strace counts them for -e inject=...:when=:
// its name and which call of that name it is.
struct Step {
  std::string name;
  int nth = 0;
};

// The calls a run of the tool with `args` makes from opening the input up
// to the one that gives the new file the output's name (the last name it
// gets: the rename onto the output, or the link of a new output), read from
// a traced run in a copy of the scratch folder. A name of its own beside the
// output before that (a temporary name) is no end: the sweep goes through
// it.
std::vector<Step> StepsBeforeTheOutputsName(const Bytes& input, const Bytes& old_output,
                                            const std::vector<std::string>& args) {
  const ScratchDir copy;
  const ScratchDir logs;
  WriteBytes(copy / "in", input);
  WriteBytes(copy / "out", old_output);
  ToolRun run = RunIn(copy.path(), args);
  run.same_layout = true;
  run.wrapper = TraceTo(logs / "trace", "all");
  EXPECT_EQ(RunTool(run).exit_code, 0);
  std::vector<Step> steps;
  std::map<std::string, int> seen;
  bool input_opened = false;
  std::optional<std::size_t> named;  // how many steps came before the output's name
  for (const Call& call : CallsOn(logs / "trace")) {
    if (input_opened && IsNaming(call) && call.ok) {
      named = steps.size();
    }
    const int nth = ++seen[call.name];
    input_opened = input_opened || (call.name.starts_with("open") && call.ok &&
                                    call.arguments.find("\"in\"") != std::string::npos);
    if (input_opened) {
      steps.push_back({call.name, nth});
    }
  }
  if (!named) {
    ADD_FAILURE() << "the new file never took the output's name";
    return {};
  }
  steps.resize(*named);
  return steps;
}

class Killed : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

// Until it takes the output's name, the new image has no name of its own
// beside the output: a hard stop at any system call from the input's open
// up to that name (the writing and flushing of the new file, and the
// temporary name it may get right before the rename) leaves the old output
// as it was and nothing else in the folder.
TEST_P(Killed, BeforeTheNewFileHasANameLeavesNothingBehind) {
  SKIP_ON_PLAIN_POSIX("unnamed new files");
  const std::vector<Step> steps = StepsBeforeTheOutputsName(input_, old_output_, GetParam());
  ASSERT_GE(steps.size(), 4U) << "the input is opened and read, the new file made and written, before a name";
  for (const Step& step : steps) {
    SCOPED_TRACE("killed in " + step.name + " #" + std::to_string(step.nth));
    ToolRun run = RunIn(dir_.path(), GetParam());
    run.same_layout = true;  // so that the n-th call is the one traced above
    run.wrapper = Strace({"-e", "inject=" + step.name + ":signal=KILL:when=" + std::to_string(step.nth)});

    const Outcome outcome = RunTool(run);

    if (outcome.signal != SIGKILL) {
      ADD_FAILURE() << "the run was not stopped there: exit " << outcome.exit_code << " " << outcome.err;
      Stage();  // a finished save changed the files: the next step starts afresh
      continue;
    }
    ExpectUntouched();
    RemoveStrays();  // so that each step is judged on what it left alone
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Killed, ::testing::ValuesIn(SaveForms), SaveFormName);

// The same sweep, in each form, on each file system of a disk that makes
// unnamed files (a loop image, or a small tmpfs): run again as a child of
// this test with its scratch folders there.
class KillSweep : public ::testing::TestWithParam<std::tuple<Medium, std::vector<std::string>>> {};

TEST_P(KillSweep, HoldsOnTheFileSystem) {
  SKIP_ON_PLAIN_POSIX("unnamed new files");
  const auto& [medium, args] = GetParam();
  const MountedImage mounted(medium);
  if (!mounted.missing().empty()) {
    GTEST_SKIP() << mounted.missing();
  }
  const std::string form = SaveFormName({args, 0});
  ExpectTestsPassIn(mounted.dir(), "Steps/Killed.*/" + form, {"Steps/Killed"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KillSweep,
    ::testing::Combine(::testing::Values(Ext4, Xfs, Btrfs, Tmpfs), ::testing::ValuesIn(SaveForms)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + SaveFormName({std::get<1>(info.param), info.index});
    });

// The one window left: between naming the new file and the rename. A hard
// stop at the new file's first flush or at the rename keeps the old output,
// with at most the new file's temporary name beside it. The trace shows
// that the run was stopped in that very call: a run that ended otherwise
// (a wrapper that could not start, a call made under another name) proves
// nothing.
TEST_F(Faults, KillAtTheRenameKeepsTheOldOutput) {
  for (const std::string call : {"fsync", "renameat"}) {
    SCOPED_TRACE(call);
    const ScratchDir logs;
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.wrapper = TraceTo(logs / "trace", call, {"-e", "inject=" + call + ":signal=KILL:when=1"});

    const Outcome outcome = RunTool(run);

    EXPECT_EQ(outcome.signal, SIGKILL) << outcome.exit_code << " " << outcome.err;
    const std::vector<Call> calls = CallsOn(logs / "trace");
    ASSERT_EQ(calls.size(), 1U) << "the run made no " << call << ", or went on after it";
    EXPECT_EQ(calls.front().name, call);
    EXPECT_EQ(calls.front().result, "?") << "the call returned: the run was not stopped in it";
    EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
    EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
    EXPECT_LE(dir_.Names().size(), 3U);
    RemoveStrays();
  }
}

// A file system that refuses to remove an open file (Windows shares, and
// SMB through FUSE) would keep the new file's name beside the output: when
// the name of a new file that could not take the output's place is removed,
// the tool holds no descriptor of it any more. Looked at in /proc while the
// removal is held.
TEST_F(Faults, NewFileIsNoLongerOpenWhenItsNameIsRemoved) {
  std::set<ino_t> new_files;
  std::vector<std::string> open_then;
  const auto look = [&](pid_t pid) {
    new_files.clear();
    open_then.clear();
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "in" && entry.path().filename() != "out") {
        new_files.insert(Inode(entry.path()));
      }
    }
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      struct stat info {};
      if (stat(fd.path().c_str(), &info) == 0 && new_files.contains(info.st_ino)) {
        open_then.push_back(fs::read_symlink(fd.path()).string());
      }
    }
  };
  const Outcome outcome = RunHeldIn(RunIn(dir_.path(), {"in", "out"}), "unlinkat", SYS_unlinkat, look,
                                    [this] { Stage(); }, {"-e", "inject=renameat:error=EIO"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(new_files.size(), 1U) << "the name to be removed";
  EXPECT_EQ(open_then, std::vector<std::string>{});
  ExpectUntouched();
}

}  // namespace
}  // namespace pairswap::testing
