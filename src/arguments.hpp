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

}  // namespace pairswap
