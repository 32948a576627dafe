// The run's wiring, driven through the fake system: how the tool was started
// decides what a command line means and what the user reads. Two files
// dropped on the tool at once are refused before any file is touched; a
// double-click, or three files dropped, say to drop one; more than two
// arguments typed say how many; a failure waits for Enter only in a window
// of the tool's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_system.hpp"
#include "run.hpp"
#include "version.hpp"

namespace pairswap::testing {
namespace {

// Explorer as the parent, with a console of the tool's own whose window is
// seen and whose input is that console: a drop, or a double-click.
void StartFromExplorer(FakeSystem& system) {
  system.console = {true, true, true};
  system.parent = Widen("explorer.exe");
}

struct Drop {
  const char* name;
  bool started_by_drop;
  bool output_exists;
  bool same_file;
  bool refused;
};

class DroppedFiles : public ::testing::TestWithParam<Drop> {};

TEST_P(DroppedFiles, AreRefusedBeforeAnyFileIsTouched) {
  const Drop& drop = GetParam();
  const ScratchDir dir;
  WriteBytes(dir / "a.bin", Pattern(10));
  Disk disk;
  disk.image = Converted(Pattern(10));
  FakeSystem system(disk);
  if (drop.started_by_drop) {
    StartFromExplorer(system);
  }
  system.output_exists = drop.output_exists;
  system.same_file = drop.same_file;
  const Path input = (dir / "a.bin").native();
  const Path output = Widen("b.bin");
  const Path program = Widen("pairswap");
  const PathChar* argv[] = {program.c_str(), input.c_str(), output.c_str()};

  const int status = RunConverter(3, argv, system);

  if (drop.refused) {
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(system.errors ==
                Widen("pairswap: b.bin: two files were dropped at once; drop one file at a time\n"
                      "Press Enter to close this window.\n"));
    EXPECT_EQ(system.waited_for_enter, 1) << "the message must stay readable";
    EXPECT_FALSE(disk.find_asked) << "the output was looked at for writing";
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(system.errors.empty());
    EXPECT_EQ(disk.holds, Holds::Image);
  }
}

// Each later row changes one fact of the first, so refusal takes a drop, an existing output and
// two different files together.
INSTANTIATE_TEST_SUITE_P(Explorer, DroppedFiles,
                         ::testing::Values(Drop{"TwoExistingFiles", true, true, false, true},
                                           Drop{"OutputMissing", true, false, false, false},
                                           Drop{"SameFileTwice", true, true, true, false},
                                           Drop{"FromAPrompt", false, true, false, false}),
                         [](const auto& info) { return info.param.name; });

// ----- the start rule: each way of starting, as the user reads it -----

const std::string Usage =
    "usage: pairswap INPUT [OUTPUT]\n"
    "Exchanges the two bytes of every 16-bit word of INPUT, pads the image with\n"
    "0xFF to 524288 bytes and writes it to OUTPUT, or back over INPUT.\n"
    "pairswap " PAIRSWAP_VERSION "\n";
const std::string PressEnter = "Press Enter to close this window.\n";

// How the tool was started, as the system shows it.
enum class From {
  Explorer,     // a drop or a double-click: Explorer's window for the tool alone
  StartWindow,  // `start pairswap ...` from a prompt: a window of its own, not a drop
  Prompt,       // typed at a prompt, or POSIX: the prompt's own console
};

struct StartCase {
  const char* name;
  From from;
  std::vector<const char*> args;  // after the program's name; "IN" is an existing image
  int status;
  std::string said;  // stderr, whole, before the wait for Enter
  bool waits;        // then "Press Enter to close this window." and the wait
};

class StartedRuns : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartedRuns, SayWhatTheStartMeansAndWaitOnlyInAWindowOfTheirOwn) {
  const StartCase& start = GetParam();
  const ScratchDir dir;
  WriteBytes(dir / "in", Pattern(10));
  Disk disk;
  disk.image = Converted(Pattern(10));
  FakeSystem system(disk);
  system.output_exists = true;
  switch (start.from) {
    case From::Explorer:
      StartFromExplorer(system);
      break;
    case From::StartWindow:
      system.console = {true, true, true};
      break;
    case From::Prompt:
      system.console = {false, true, true};
      break;
  }
  const Path input = (dir / "in").native();
  std::vector<Path> words{Widen("pairswap")};
  for (const char* arg : start.args) {
    words.push_back(std::string_view(arg) == "IN" ? input : Widen(arg));
  }
  std::vector<const PathChar*> argv;
  for (const Path& word : words) {
    argv.push_back(word.c_str());
  }

  const int status = RunConverter(static_cast<int>(argv.size()), argv.data(), system);

  EXPECT_EQ(status, start.status);
  const std::string expected = start.said + (start.waits ? PressEnter : std::string());
  EXPECT_TRUE(system.errors == Widen(expected.c_str())) << "expected:\n" << expected;
  EXPECT_EQ(system.waited_for_enter, start.waits ? 1 : 0);
  if (start.status != 0) {
    EXPECT_FALSE(disk.find_asked) << "the output was looked at for writing";
  } else {
    EXPECT_EQ(disk.holds, Holds::Image);
  }
  if (start.from == From::Prompt) {
    EXPECT_EQ(system.parent_looked_up, 0) << "a run from a prompt looked up its parent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartedRuns,
    ::testing::Values(
        // A double-click on pairswap.exe: no file at all.
        StartCase{"DoubleClickInExplorer",
                  From::Explorer,
                  {},
                  2,
                  "pairswap: no file was dropped; drop one image file on pairswap.exe\n" + Usage,
                  true},
        StartCase{"OneFileDropped", From::Explorer, {"IN"}, 0, "", false},
        StartCase{"TwoFilesDropped",
                  From::Explorer,
                  {"IN", "b.bin"},
                  1,
                  "pairswap: b.bin: two files were dropped at once; drop one file at a time\n",
                  true},
        StartCase{"ThreeFilesDropped",
                  From::Explorer,
                  {"IN", "b.bin", "c.bin"},
                  2,
                  "pairswap: 3 files were dropped at once; drop one image file on pairswap.exe\n" + Usage,
                  true},
        // From a prompt: the usage, and nothing waits.
        StartCase{"NothingAtAPrompt", From::Prompt, {}, 2, Usage, false},
        StartCase{"TwoPathsAtAPrompt", From::Prompt, {"IN", "b.bin"}, 0, "", false},
        // `pairswap my images/rom.bin new.bin`, the first path unquoted.
        StartCase{"PathWithSpacesUnquoted",
                  From::Prompt,
                  {"my", "images/rom.bin", "new.bin"},
                  2,
                  "pairswap: 3 arguments were given; a path with spaces goes between quotes\n" + Usage,
                  false},
        StartCase{"BothPathsWithSpacesUnquoted",
                  From::Prompt,
                  {"my", "images/rom.bin", "my", "images/new.bin"},
                  2,
                  "pairswap: 4 arguments were given; a path with spaces goes between quotes\n" + Usage,
                  false},
        // `start pairswap ...`: a window that would vanish, but no drop.
        StartCase{"ThreeArgumentsInAWindowOfItsOwn",
                  From::StartWindow,
                  {"a", "b", "c"},
                  2,
                  "pairswap: 3 arguments were given; a path with spaces goes between quotes\n" + Usage,
                  true},
        StartCase{"TwoFilesInAWindowOfItsOwn", From::StartWindow, {"IN", "b.bin"}, 0, "", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
