/*
 * Checks the argument count, then borrows both paths from argv.
 */
#include "arguments.hpp"

namespace pairswap {

std::optional<Arguments> ReadArguments(int argc, const PathChar* const* argv) {
  if (argc < 2 || argc > 3 || argv[1][0] == PathChar{}) {
    return std::nullopt;
  }
  Arguments arguments;
  arguments.InputPath = argv[1];
  // At argc 2, argv[2] is null, so the count is tested first.
  arguments.OutputPath = argc == 3 && argv[2][0] != PathChar{} ? argv[2] : argv[1];
  return arguments;
}

}  // namespace pairswap
