// What makes a save durable, against the built binary under strace: the new
// image is flushed under a name of its own before it takes the output's, and
// the folder after the rename.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/old_output.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

using Faults = OldOutput;

// The new image is on disk under a name of its own before the output's name
// leads to it: a file flushed while it had no name may be flushed without
// its length (Btrfs), so the flush that counts comes after any link that
// named it. A file linked straight to the output's name is flushed again
// after the link. The folder is flushed last. A flush of the whole file
// system (syncfs) counts for both. Whatever else the run calls. (That vfat
// needs the file flushed again under its final name is shown by the
// power-cut test, on the kernel's own driver.)
void ExpectFlushedBeforeNamedAndFolderAfter(const std::vector<Call>& calls, const fs::path& folder) {
  const std::string dir = fs::canonical(folder).string();
  const auto file_flush = [&dir](const Call& call) {
    return call.ok &&
           (call.name == "syncfs" || ((call.name == "fsync" || call.name == "fdatasync") && call.on != dir));
  };
  const auto folder_flush = [&dir](const Call& call) {
    return call.ok &&
           (call.name == "syncfs" || ((call.name == "fsync" || call.name == "fdatasync") && call.on == dir));
  };
  const auto last = std::find_if(calls.rbegin(), calls.rend(), IsNaming);
  ASSERT_NE(last, calls.rend()) << "the new file never took the output's name";
  const auto named = last.base() - 1;
  EXPECT_TRUE(named->ok) << named->name;
  const auto link = std::find_if(std::make_reverse_iterator(named), calls.rend(), IsLink);
  const auto from = link == calls.rend() ? calls.begin() : link.base() - 1;
  EXPECT_NE(std::find_if(from, named, file_flush), named)
      << "the new image was not flushed under a name of its own before it took the output's";
  auto last_file_flush = named;
  if (IsLink(*named)) {
    last_file_flush = std::find_if(named, calls.end(), file_flush);
    ASSERT_NE(last_file_flush, calls.end()) << "the new output was not flushed again once linked";
  }
  EXPECT_NE(std::find_if(last_file_flush, calls.end(), folder_flush), calls.end())
      << "the folder was not flushed last";
}

const char* const NamingAndFlushing = "fsync,fdatasync,syncfs,link,linkat,rename,renameat,renameat2";

class Durable : public Faults, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(Durable, FlushesTheImageBeforeItIsNamedAndTheFolderAfterTheRename) {
  const ScratchDir logs;
  ToolRun run = RunIn(dir_.path(), GetParam());
  run.wrapper = TraceTo(logs / "trace", NamingAndFlushing, {"-y"});
  ASSERT_EQ(RunTool(run).exit_code, 0);
  ExpectFlushedBeforeNamedAndFolderAfter(CallsOn(logs / "trace"), dir_.path());
}

INSTANTIATE_TEST_SUITE_P(Forms, Durable, ::testing::ValuesIn(SaveForms), SaveFormName);

// A folder the user may write but not read cannot be flushed by itself: the
// file system holding it is flushed instead, so exit 0 still means that the
// new name is on disk.
TEST(UnreadableFolder, IsMadeDurableAndAFailureThereIsReported) {
  SKIP_ON_PLAIN_POSIX("folders opened by path only");
  const ScratchDir dir;
  const ScratchDir logs;  // writable by the tool's user
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  fs::permissions(logs.path(), static_cast<fs::perms>(0777));
  fs::create_directory(dir / "locked");
  const Bytes input = Pattern(5000);
  WriteBytes(dir / "in", input, 0644);
  WriteBytes(dir / "locked" / "out", Pattern(10, 2), 0644);
  if (IsRoot()) {
    ASSERT_EQ(chown((dir / "locked").c_str(), Nobody, NoGroup), 0);
    ASSERT_EQ(chown((dir / "locked" / "out").c_str(), Nobody, NoGroup), 0);
  }
  fs::permissions(dir / "locked", static_cast<fs::perms>(0300));
  ToolRun run = RunIn(dir.path(), {"in", "locked/out"});
  run.as_nobody = true;

  run.wrapper = Strace({"-e", "inject=syncfs:error=EIO"});
  const Outcome failed = RunTool(run);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "pairswap: locked/out: Input/output error\n");

  run.wrapper = TraceTo(logs / "trace", NamingAndFlushing, {"-y"});
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  ExpectFlushedBeforeNamedAndFolderAfter(CallsOn(logs / "trace"), dir / "locked");
  fs::permissions(dir / "locked", static_cast<fs::perms>(0700));
  EXPECT_EQ(ReadBytes(dir / "locked" / "out"), Converted(input));
  EXPECT_EQ(Names(dir / "locked"), std::set<std::string>{"out"});
}

}  // namespace
}  // namespace pairswap::testing
