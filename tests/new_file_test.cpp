// The new file's states, kept by the seam: a step moves it on only where
// the system's step worked, and a step asked in a state that does not take
// it ends the run, so that no save can go on past a fault of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fake/fake_system.hpp"

namespace pairswap::testing {
namespace {

using State = NewFile::State;

// Walks a NewFile on a fake disk through the steps of a save and checks the state it stands in
// afterwards. Made builds disk and file together: Naming::Fresh starts the file in Named,
// Naming::Unnamed in Unnamed, and the steps listed in `failing` fail. The first test follows three
// sequences, two of them with a failing step. The table after it pairs a step that sets the file
// up with one that the resulting state refuses, and expects the process to die.
struct Made {
  // Declared before the file, so it is destroyed after it; the FakeOutput that made the file is
  // gone once the constructor returns.
  Disk disk;
  std::unique_ptr<NewFile> file;

  explicit Made(Naming naming, std::map<Step, Failure> failing = {}) {
    disk.failing = std::move(failing);
    FakeOutput output(disk);
    output.HoldStops(std::chrono::seconds(4));
    // EXPECT and not ASSERT, since gtest's ASSERT macros return from the function in a way that a
    // constructor does not allow.
    EXPECT_TRUE(output.MakeNewFile(naming, FirstAccess::OwnerOnly, file).ok());
  }
};

TEST(NewFileStates, MoveOnOnlyWhereTheSystemsStepWorked) {
  {
    Made made(Naming::Unnamed);
    ASSERT_TRUE(made.file->Flush().ok());
    EXPECT_TRUE(made.file->FlushedUnnamed());
    ASSERT_TRUE(made.file->Name().ok());
    EXPECT_EQ(made.file->state(), State::Named);
    ASSERT_TRUE(made.file->PutInPlace(Replacing::Plain).ok());
    EXPECT_EQ(made.file->state(), State::Output);
    EXPECT_TRUE(made.file->WasNamed());
    EXPECT_FALSE(made.file->Linked());
  }
  {
    // With naming failed the file is still Unnamed, so LinkAsOutput remains open to it; from Named
    // that step would end the run.
    Made made(Naming::Unnamed, {{Step::NameNewFile, Failure::Other}});
    EXPECT_FALSE(made.file->Name().ok());
    EXPECT_EQ(made.file->state(), State::Unnamed);
    EXPECT_FALSE(made.file->WasNamed());
    ASSERT_TRUE(made.file->LinkAsOutput().ok());
    EXPECT_EQ(made.file->state(), State::Output);
    EXPECT_TRUE(made.file->Linked());
    ASSERT_TRUE(made.file->TakeBack().ok());
    EXPECT_EQ(made.file->state(), State::Gone);
  }
  {
    Made made(Naming::Fresh, {{Step::PutInPlace, Failure::Denied}});
    ASSERT_TRUE(made.file->Flush().ok());
    EXPECT_FALSE(made.file->FlushedUnnamed()) << "a named file was said to be flushed with no name";
    EXPECT_FALSE(made.file->PutInPlace(Replacing::Plain).ok());
    EXPECT_EQ(made.file->state(), State::Named);
    // The refused rename left the file Named, so its name outlives the Discard; RemoveName then
    // takes it from NameLeft to Gone.
    EXPECT_EQ(made.file->Discard(), Discarded::NameLeft);
    EXPECT_EQ(made.file->state(), State::NameLeft);
    ASSERT_TRUE(made.file->RemoveName().ok());
    EXPECT_EQ(made.file->state(), State::Gone);
  }
}

struct OutOfOrderCase {
  const char* name;
  Naming naming;
  std::function<void(NewFile&)> before;  // brings the file to the state the step is asked in
  std::function<void(NewFile&)> step;
};

class NewFileOutOfOrder : public ::testing::TestWithParam<OutOfOrderCase> {};

TEST_P(NewFileOutOfOrder, EndsTheRun) {
  // The child process starts the test binary afresh and runs just this test, rather than going on
  // from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const OutOfOrderCase& c = GetParam();
  EXPECT_DEATH(
      {
        Made made(c.naming);
        c.before(*made.file);
        c.step(*made.file);
      },
      "");
}

const auto Nothing = [](NewFile&) {};
const auto Named = [](NewFile& file) { (void)file.Name(); };
const auto InPlace = [](NewFile& file) { (void)file.PutInPlace(Replacing::Plain); };
// From here the bare name means this step, and hides the enumeration that the test above reads as
// Discarded::NameLeft.
const auto Discarded = [](NewFile& file) { (void)file.Discard(); };

// A Fresh file is Named from the start, so Name is refused at once; InPlace brings it to Output,
// where KeepOnClose, Discard and Write are refused.
INSTANTIATE_TEST_SUITE_P(
    Steps, NewFileOutOfOrder,
    ::testing::Values(
        OutOfOrderCase{"NamedTwice", Naming::Fresh, Nothing, Named},
        OutOfOrderCase{"NamedFileLinked", Naming::Fresh, Nothing, [](NewFile& f) { (void)f.LinkAsOutput(); }},
        OutOfOrderCase{"UnnamedFileRenamed", Naming::Unnamed, Nothing, InPlace},
        OutOfOrderCase{"UnnamedFileKeptOnClose", Naming::Unnamed, Nothing,
                       [](NewFile& f) { (void)f.KeepOnClose(); }},
        OutOfOrderCase{"OutputKeptOnClose", Naming::Fresh, InPlace,
                       [](NewFile& f) { (void)f.KeepOnClose(); }},
        OutOfOrderCase{"ClosedBeforeItIsTheOutput", Naming::Fresh, Nothing,
                       [](NewFile& f) { (void)f.Close(); }},
        OutOfOrderCase{"TakenBackBeforeItIsTheOutput", Naming::Fresh, Nothing,
                       [](NewFile& f) { (void)f.TakeBack(); }},
        OutOfOrderCase{"OutputDiscarded", Naming::Fresh, InPlace, Discarded},
        OutOfOrderCase{"OutputWrittenAgain", Naming::Fresh, InPlace, [](NewFile& f) { (void)f.Write({}); }},
        OutOfOrderCase{"NameRemovedWhereNoneIsLeft", Naming::Unnamed, Discarded,
                       [](NewFile& f) { (void)f.RemoveName(); }},
        OutOfOrderCase{"DiscardedTwice", Naming::Unnamed, Discarded, Discarded}),
    [](const ::testing::TestParamInfo<OutOfOrderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairswap::testing
