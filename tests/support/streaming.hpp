// A scratch folder for runs of the tool with streams: pipes, FIFOs, devices
// and descriptors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {

class Streaming : public ::testing::Test {
 protected:
  Outcome RunHere(std::vector<std::string> args) { return RunTool(RunIn(dir_.path(), std::move(args))); }

  ScratchDir dir_;
};

}  // namespace pairswap::testing
