// Which command lines name which files, and which are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.hpp"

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

}  // namespace
}  // namespace pairswap
