// The run: `pairswap INPUT [OUTPUT]`, against the system it is given.
#pragma once

#include "os/path.hpp"
#include "os/system.hpp"

namespace pairswap {

// Takes argc and argv as the entry point gets them; gives the exit status.
int RunConverter(int argc, const PathChar* const* argv, System& system);

}  // namespace pairswap
