// A scratch folder for runs of the Windows binary, and what they share.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "support/scratch.hpp"
#include "support/tool_windows.hpp"

namespace pairswap::testing {

class Windows : public ::testing::Test {
 protected:
  WindowsOutcome RunHere(std::vector<std::wstring> args) { return RunWindowsTool(dir_.path(), args); }

  // "out" opened for reading as another program would, sharing only `share`.
  HANDLE HoldOutput(DWORD share) {
    return CreateFileW((dir_ / "out").wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Failed as it should: exit 1, one line naming the path, a reason from the
  // system, and every file as it was.
  void ExpectRefused(const WindowsOutcome& outcome, const std::string& path,
                     const std::set<std::string>& names) {
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 1U);
    const std::string prefix = "pairswap: " + path + ": ";
    EXPECT_TRUE(outcome.err.starts_with(prefix)) << outcome.err;
    EXPECT_GT(outcome.err.size(), prefix.size() + 1) << "no reason given";
    EXPECT_TRUE(outcome.err.ends_with("\n")) << outcome.err;
    EXPECT_EQ(dir_.Names(), names);
  }

  ScratchDir dir_;
  const Bytes input_ = Pattern(1001);
};

}  // namespace pairswap::testing
