// The command lines that convert, each with where the image must land: one
// table for the runs on every platform.
#pragma once

#include <string>
#include <vector>

namespace pairswap::testing {

struct CommandLineForm {
  const char* name;
  std::vector<std::string> args;  // plain ASCII: the same on every platform
  std::string input;              // the file that exists beforehand
  std::string result;             // where the image lands
};

inline const CommandLineForm CommandLineForms[] = {
    {"TwoFiles", {"in", "out"}, "in", "out"},
    {"InPlace", {"in"}, "in", "in"},
    {"EmptyOutputMeansInPlace", {"in", ""}, "in", "in"},
    {"SamePathTwice", {"in", "in"}, "in", "in"},
    {"DashesArePaths", {"-in", "--out"}, "-in", "--out"},
};

}  // namespace pairswap::testing
