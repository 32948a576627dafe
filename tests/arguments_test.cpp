// Which command lines name which files, and which are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.hpp"
#include "image/long_path.hpp"

namespace pairswap {
namespace {

// One command line and what ReadArguments must make of it. The rows hold plain char text so that
// one table serves both path types; the test widens it to the platform's own.
struct ArgumentCase {
  std::vector<const char*> args;  // after the program name
  const char* input;              // nullptr: a usage error
  // The path the output must resolve to, not the argument as typed: {"in"} and {"in", ""} both
  // expect "in". It is not looked at when input is nullptr.
  const char* output;
};

class ArgumentForms : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentForms, NameTheFilesOrAreRefused) {
  const ArgumentCase& form = GetParam();
  // The program name takes slot 0, so {"in", "out"} reaches ReadArguments with a count of 3, and
  // an empty row with 1.
  std::vector<Path> words{Widen("pairswap")};
  for (const char* arg : form.args) {
    words.push_back(Widen(arg));
  }
  // Pointers are taken only once words is complete: a push_back that reallocates could move the
  // strings and leave earlier c_str() pointers dangling.
  std::vector<const PathChar*> argv;
  for (const Path& word : words) {
    argv.push_back(word.c_str());
  }
  const auto arguments = ReadArguments(static_cast<int>(argv.size()), argv.data());
  // A refused row ends here, since it has neither a result to read nor expected paths to widen.
  if (form.input == nullptr) {
    EXPECT_FALSE(arguments.has_value());
    return;
  }
  ASSERT_TRUE(arguments.has_value());
  EXPECT_TRUE(arguments->InputPath == Widen(form.input));
  EXPECT_TRUE(arguments->OutputPath == Widen(form.output));
}

// No name generator is given, so gtest numbers these cases from 0 in table order; inserting a row
// renumbers those after it.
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

// ----- two files dropped on the tool at once -----

struct Drop {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  bool owns_console;
  bool two_paths;
  bool output_exists;
  bool same_file;
  bool refused;
};

class Drops : public ::testing::TestWithParam<Drop> {};

TEST_P(Drops, AreRefusedOnlyWhenTwoDifferentFilesComeFromExplorer) {
  const Drop& drop = GetParam();
  EXPECT_EQ(RefuseDrop(drop.owns_console, drop.two_paths, drop.output_exists, drop.same_file), drop.refused);
}

// The first row is the only refusal. OutputMissing, SameFileTwice and TwoFilesFromAPrompt each
// flip a single condition of it, which shows that each of those conditions is needed.
INSTANTIATE_TEST_SUITE_P(Explorer, Drops,
                         ::testing::Values(Drop{"TwoExistingFilesDropped", true, true, true, false, true},
                                           Drop{"OneFileDropped", true, false, true, true, false},
                                           Drop{"OutputMissing", true, true, false, false, false},
                                           Drop{"SameFileTwice", true, true, true, true, false},
                                           Drop{"TwoFilesFromAPrompt", false, true, true, false, false},
                                           Drop{"OneFileFromAPrompt", false, false, true, true, false}),
                         [](const auto& info) { return info.param.name; });

// ----- long Windows paths -----

struct LongPath {
  const char* name;
  std::wstring full;
  std::wstring expected;
};

class LongPaths : public ::testing::TestWithParam<LongPath> {};

TEST_P(LongPaths, GetThePrefixOnlyWhenTooLong) {
  EXPECT_EQ(WithLongPathPrefix(GetParam().full), GetParam().expected);
}

// 308 characters, so any path ending in it is past the limit, while each folder name stays at 150,
// under the usual 255 for one component.
const std::wstring Deep = L"\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b') + L"\\x.bin";

// The last two rows pin the boundary: "C:\" plus 256 letters is 259 characters and stays as it is,
// and one letter more makes 260 and gets the prefix. In the long UNC row, "\\?\UNC\" takes the
// place of the two leading backslashes instead of going before them.
INSTANTIATE_TEST_SUITE_P(
    Windows, LongPaths,
    ::testing::Values(
        LongPath{"ShortDrivePath", L"C:\\images\\rom.bin", L"C:\\images\\rom.bin"},
        LongPath{"LongDrivePath", L"C:" + Deep, L"\\\\?\\C:" + Deep},
        LongPath{"ShortUncPath", L"\\\\server\\share\\rom.bin", L"\\\\server\\share\\rom.bin"},
        LongPath{"LongUncPath", L"\\\\server\\share" + Deep, L"\\\\?\\UNC\\server\\share" + Deep},
        LongPath{"AlreadyPrefixed", L"\\\\?\\C:" + Deep, L"\\\\?\\C:" + Deep},
        LongPath{"JustUnderTheLimit", L"C:\\" + std::wstring(256, L'c'), L"C:\\" + std::wstring(256, L'c')},
        LongPath{"AtTheLimit", L"C:\\" + std::wstring(257, L'c'), L"\\\\?\\C:\\" + std::wstring(257, L'c')}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap
