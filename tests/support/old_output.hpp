// A scratch folder with an input and an old output beside it, the place
// where most runs of the save are staged.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace pairswap::testing {

// The three forms of a save beside an old output: over it, into a new
// output, and of the input in place.
inline const std::vector<std::string> SaveForms[] = {{"in", "out"}, {"in", "new"}, {"in"}};

// A test's name for each of them: Intoout, Intonew, InPlace.
inline std::string SaveFormName(const ::testing::TestParamInfo<std::vector<std::string>>& info) {
  return info.param.size() == 1 ? std::string("InPlace") : "Into" + info.param[1];
}

class OldOutput : public ::testing::Test {
 protected:
  void SetUp() override { Stage(); }

  // The input and the old output, alone in the folder.
  void Stage() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    WriteBytes(dir_ / "in", input_);
    WriteBytes(dir_ / "out", old_output_, 0640);
  }

  // A run that failed left the input, the old output and the folder exactly
  // as they were.
  void ExpectUntouched() {
    EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
    EXPECT_EQ(ReadBytes(dir_ / "out"), old_output_);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
  }

  // Removes whatever a run left beside the input and the outputs.
  void RemoveStrays() {
    for (const std::string& name : dir_.Names()) {
      if (name != "in" && name != "out" && name != "new") {
        std::filesystem::remove(dir_ / name);
      }
    }
  }

  ScratchDir dir_;
  const Bytes input_ = Pattern(300001);
  const Bytes old_output_ = Pattern(4321, 7);
};

}  // namespace pairswap::testing
