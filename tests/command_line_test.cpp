// The command line: which paths a command line names, what is refused, and
// how each way of starting the tool on Windows looks to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.hpp"
#include "start.hpp"

namespace pairswap {
namespace {

struct ArgumentCase {
  std::vector<const char*> args;  // after the program name
  const char* input;              // nullptr: a usage error
  const char* output;
};

class ArgumentForms : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentForms, NameTheFilesOrAreRefused) {
  const ArgumentCase& form = GetParam();
  std::vector<Path> words{Widen("pairswap")};
  for (const char* arg : form.args) {
    words.push_back(Widen(arg));
  }
  std::vector<const PathChar*> argv;
  for (const Path& word : words) {
    argv.push_back(word.c_str());
  }
  const auto arguments = ReadArguments(static_cast<int>(argv.size()), argv.data());
  if (form.input == nullptr) {
    EXPECT_FALSE(arguments.has_value());
    return;
  }
  ASSERT_TRUE(arguments.has_value());
  EXPECT_TRUE(arguments->InputPath == Widen(form.input));
  EXPECT_TRUE(arguments->OutputPath == Widen(form.output));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentForms,
                         ::testing::Values(ArgumentCase{{"in"}, "in", "in"},          // in place
                                           ArgumentCase{{"in", "out"}, "in", "out"},  // two files
                                           ArgumentCase{{"in", ""}, "in", "in"},    // empty output: in place
                                           ArgumentCase{{"-n", "--"}, "-n", "--"},  // never options
                                           ArgumentCase{{" in ", "a b"}, " in ", "a b"},  // byte for byte
                                           ArgumentCase{{}, nullptr, nullptr},            // nothing to do
                                           ArgumentCase{{""}, nullptr, nullptr},          // empty input
                                           ArgumentCase{{"", "out"}, nullptr, nullptr},   // empty input
                                           ArgumentCase{
                                               {"a", "b", "c"}, nullptr, nullptr}));  // a glob gone wrong

// ----- how the tool was started on Windows -----
// (Two files dropped at once are refused through the whole run against a
// fake system in dropped_files_test.cpp, and by a real Explorer stand-in in
// windows_test.cpp; here only how each way of starting looks to the tool.)

// What Windows shows the tool in each situation.
enum Console : bool { SharedConsole = false, OwnConsole = true };
enum Window : bool { NoWindow = false, VisibleWindow = true };
enum Input : bool { OtherInput = false, ConsoleInput = true };
// What the user must get.
enum Paths : bool { TwoPathsAreTwoPaths = false, TwoFilesAreADrop = true };
enum AfterFailure : bool { EndsAtOnce = false, WaitsForEnterKey = true };

struct Start {
  const char* situation;
  Console console;
  const char* parent;
  Window window;
  Input input;
  Paths paths;
  AfterFailure failure;
};

class Starts : public ::testing::TestWithParam<Start> {};

TEST_P(Starts, MakeADropOnlyFromExplorerAndWaitOnlyWhereSomebodyCanAnswer) {
  const Start& start = GetParam();
  EXPECT_EQ(LooksLikeDrop(start.console, Widen(start.parent)), start.paths == TwoFilesAreADrop);
  EXPECT_EQ(WaitsForEnter(start.console, start.window, start.input), start.failure == WaitsForEnterKey);
}

INSTANTIATE_TEST_SUITE_P(Windows, Starts,
                         ::testing::Values(
                             // Files dropped on the program's icon: Explorer opens a window for it alone.
                             Start{"FilesDroppedInExplorer", OwnConsole, "explorer.exe", VisibleWindow,
                                   ConsoleInput, TwoFilesAreADrop, WaitsForEnterKey},
                             Start{"ExplorerNamedInCapitals", OwnConsole, "EXPLORER.EXE", VisibleWindow,
                                   ConsoleInput, TwoFilesAreADrop, WaitsForEnterKey},
                             // Typed at a command prompt: the prompt's window, which stays open.
                             Start{"TypedAtAPrompt", SharedConsole, "cmd.exe", VisibleWindow, ConsoleInput,
                                   TwoPathsAreTwoPaths, EndsAtOnce},
                             Start{"TypedInPowerShell", SharedConsole, "powershell.exe", VisibleWindow,
                                   ConsoleInput, TwoPathsAreTwoPaths, EndsAtOnce},
                             // `start pairswap in out` from a prompt: a new window that would vanish.
                             Start{"StartCommand", OwnConsole, "cmd.exe", VisibleWindow, ConsoleInput,
                                   TwoPathsAreTwoPaths, WaitsForEnterKey},
                             // A scheduled task or a service: nobody sees a window.
                             Start{"ScheduledTask", OwnConsole, "svchost.exe", NoWindow, ConsoleInput,
                                   TwoPathsAreTwoPaths, EndsAtOnce},
                             // A program that runs it without a window (CREATE_NO_WINDOW).
                             Start{"ProgramWithoutWindow", OwnConsole, "builder.exe", NoWindow, ConsoleInput,
                                   TwoPathsAreTwoPaths, EndsAtOnce},
                             // A program that gives it a window but feeds its input from a pipe:
                             // nobody could press Enter.
                             Start{"ProgramFeedingAPipe", OwnConsole, "builder.exe", VisibleWindow,
                                   OtherInput, TwoPathsAreTwoPaths, EndsAtOnce},
                             // A program merely named like Explorer is not Explorer.
                             Start{"LookAlikeName", OwnConsole, "explorer.exe.exe", VisibleWindow,
                                   ConsoleInput, TwoPathsAreTwoPaths, WaitsForEnterKey}),
                         [](const auto& info) { return info.param.situation; });

}  // namespace
}  // namespace pairswap
