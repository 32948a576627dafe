// The rename that puts the new file in place on Windows, asked of the
// platform directly: one attempt, reported as the system saw it. A program
// that has the output open is reported as a hold, at once, with nothing
// waited for; the new file stays beside the output, marked to go with its
// handle, and the output stays as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "image/image.hpp"
#include "os/system.hpp"
#include "support/scratch.hpp"

namespace pairswap::testing {
namespace {

struct RenameCase {
  const char* name;
  bool held;
  DWORD share;    // what the holder shares
  Failure plain;  // what the plain rename says
  bool seen;      // ... and whether the look then sees the output held
};

class Rename : public ::testing::TestWithParam<RenameCase> {};

TEST_P(Rename, OneAttemptSaysWhatStoodInTheWay) {
  const RenameCase& c = GetParam();
  ScratchDir dir;
  const Bytes old = Pattern(10, 3);
  WriteBytes(dir / "out", old);
  const std::wstring path = (dir / "out").wstring();
  HANDLE holder = c.held
                      ? CreateFileW(path.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr)
                      : INVALID_HANDLE_VALUE;
  ASSERT_EQ(holder != INVALID_HANDLE_VALUE, c.held) << GetLastError();
  const Bytes image = Converted(Pattern(1001));

  PlatformSystem system;
  std::unique_ptr<Output> output;
  Path target;
  ASSERT_TRUE(system->FindOutput(path.c_str(), output, target).ok());
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(output->MakeNewFile(Naming::Fresh, FirstAccess::OwnerOnly, file).ok());
  ASSERT_TRUE(file->Write(ByteSpan(image.data(), image.size())).ok());
  ASSERT_TRUE(file->KeepOnClose().ok());
  const auto start = std::chrono::steady_clock::now();
  const Status put = file->PutInPlace(Replacing::Plain);
  const auto took = std::chrono::steady_clock::now() - start;
  const Path new_path = file->Where();
  const bool seen = !put.ok() && output->OutputOpenElsewhere();
  if (holder != INVALID_HANDLE_VALUE) {
    CloseHandle(holder);
  }

  EXPECT_EQ(put.failure, c.plain) << ErrorText(put).size();
  EXPECT_EQ(seen, c.seen) << "the look at whether another program holds the output";
  EXPECT_LT(took, std::chrono::milliseconds(500)) << "the platform waited";
  if (put.ok()) {
    EXPECT_TRUE(new_path.empty());
    EXPECT_TRUE(file->Close().ok());
    EXPECT_EQ(ReadBytes(dir / "out"), image);
  } else {
    EXPECT_FALSE(new_path.empty()) << "the new file has no name beside the output";
    EXPECT_EQ(dir.Names().size(), 2U);
    file.reset();  // its handle closes: the marked file goes with it
    EXPECT_EQ(dir.Names(), std::set<std::string>{"out"});
    EXPECT_EQ(ReadBytes(dir / "out"), old);
  }
}

// Windows refuses the plain rename while the old file is open anywhere,
// sharing delete or not, saying "access denied" (or a sharing violation),
// and the look sees the holder.
INSTANTIATE_TEST_SUITE_P(Holders, Rename,
                         ::testing::Values(RenameCase{"Nobody", false, 0, Failure::None, false},
                                           RenameCase{"SharingNothing", true, 0, Failure::Denied, true},
                                           RenameCase{"SharingEverything", true,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                      Failure::Denied, true}),
                         [](const ::testing::TestParamInfo<RenameCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pairswap::testing
