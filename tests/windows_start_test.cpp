// How the Windows binary is started: by a program, with or without a
// console, or by Explorer with files dropped on it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"
#include "support/windows_fixture.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// ----- how the tool is started -----

class StartedBy : public Windows, public ::testing::WithParamInterface<DWORD> {};

// A program that starts the tool with a console of its own, a hidden one or
// none: two paths are two paths, and the tool never waits.
TEST_P(StartedBy, AProgramConvertsTwoFilesAndEnds) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  const WindowsOutcome outcome = RunWindowsTool(dir_.path(), {L"in", L"out"}, 30000, GetParam());
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

INSTANTIATE_TEST_SUITE_P(Flags, StartedBy,
                         ::testing::Values(CREATE_NO_WINDOW, CREATE_NEW_CONSOLE, DETACHED_PROCESS),
                         [](const auto& info) {
                           return info.param == CREATE_NO_WINDOW     ? std::string("NoWindow")
                                  : info.param == CREATE_NEW_CONSOLE ? std::string("NewConsole")
                                                                     : std::string("Detached");
                         });

// Started by Explorer with a console of its own: two existing files are a
// drop, and are refused.
TEST_F(Windows, ExplorerAsTheParentMakesTwoFilesADrop) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  const fs::path folder = dir_ / "shell";
  fs::create_directory(folder);
  fs::copy_file(PAIRSWAP_LAUNCHER, folder / "explorer.exe");

  const WindowsOutcome outcome =
      RunWindowsTool(dir_.path(), {ToolPath(), L"in", L"out"}, 30000, 0, (folder / "explorer.exe").wstring());

  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 1U) << outcome.err;
  EXPECT_EQ(outcome.err, "pairswap: out: two files were dropped at once; drop one file at a time\n");
  EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
}

// Started by Explorer with one file dropped on it: that file is converted in
// place.
TEST_F(Windows, ExplorerWithOneFileDroppedConvertsItInPlace) {
  WriteBytes(dir_ / "in", input_);
  const fs::path folder = dir_ / "shell";
  fs::create_directory(folder);
  fs::copy_file(PAIRSWAP_LAUNCHER, folder / "explorer.exe");

  const WindowsOutcome outcome =
      RunWindowsTool(dir_.path(), {ToolPath(), L"in"}, 30000, 0, (folder / "explorer.exe").wstring());

  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "in"), Converted(input_));
}

// Started by Explorer with no file (a double-click on pairswap.exe) or with
// three: the run says to drop one image file, then gives the usage, and
// touches nothing.
TEST_F(Windows, ExplorerWithNoFileOrThreeSaysToDropOne) {
  WriteBytes(dir_ / "in", input_);
  const fs::path folder = dir_ / "shell";
  fs::create_directory(folder);
  fs::copy_file(PAIRSWAP_LAUNCHER, folder / "explorer.exe");
  const std::string usage = "usage: pairswap INPUT [OUTPUT]\n";
  for (const auto& [files, said] :
       {std::pair{std::vector<std::wstring>{},
                  "pairswap: no file was dropped; drop one image file on pairswap.exe\n"},
        std::pair{std::vector<std::wstring>{L"in", L"b", L"c"},
                  "pairswap: 3 files were dropped at once; drop one image file on pairswap.exe\n"}}) {
    std::vector<std::wstring> line{ToolPath()};
    line.insert(line.end(), files.begin(), files.end());
    const WindowsOutcome outcome =
        RunWindowsTool(dir_.path(), line, 30000, 0, (folder / "explorer.exe").wstring());
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 2U) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with(said + usage)) << outcome.err;
  }
  EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "shell"}));
}

}  // namespace
}  // namespace pairswap::testing
