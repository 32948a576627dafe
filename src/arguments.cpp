/*
 * Decides from argv and three flags alone, without looking at any file.
 */
#include "arguments.hpp"

namespace pairswap {

std::optional<Arguments> ReadArguments(int argc, const PathChar* const* argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == PathChar{}) {
    return std::nullopt;
  }
  Arguments arguments;
  arguments.InputPath = argv[1];
  // argc is tested first: at argc 2, argv[2] is the terminating null pointer.
  arguments.OutputPath = argc == 3 && argv[2][0] != PathChar{} ? argv[2] : argv[1];
  return arguments;
}

bool RefuseDrop(bool two_paths, bool output_exists, bool same_file) {
  return two_paths && output_exists && !same_file;
}

}  // namespace pairswap
