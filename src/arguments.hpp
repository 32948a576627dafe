// The command line: `pairswap INPUT [OUTPUT]`.
#pragma once

#include <optional>

#include "os/path.hpp"

namespace pairswap {

// The two paths of a run, exactly as given; they live as long as argv.
struct Arguments {
  const PathChar* InputPath = nullptr;
  const PathChar* OutputPath = nullptr;
};

// Takes argc and argv as the entry point gets them. Every argument is a
// path, also one that starts with '-'. OUTPUT absent or empty means INPUT is
// converted in place. No arguments, an empty INPUT or more than two arguments
// is a usage error (nullopt): with a mistyped glob, a third path would
// otherwise go unnoticed while file 1 overwrote file 2.
std::optional<Arguments> ReadArguments(int argc, const PathChar* const* argv);

// Explorer hands every file dropped on the tool over as an argument, in an
// order the user does not choose: two different existing files dropped
// together would have one converted over the other. Started that way, such a
// pair is refused (asked only of a run started so). From a prompt, a script
// or another program, two paths keep their meaning.
bool RefuseDrop(bool two_paths, bool output_exists, bool same_file);

}  // namespace pairswap
