// Looking up room for the image in a file about to be written in place
// changes nothing the user sees of that file: its content, its length and
// its attributes (a sparse file stays sparse), whatever room it finds.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <memory>
#include <string>

#include "image/image.hpp"
#include "os/system.hpp"
#include "support/scratch.hpp"

namespace pairswap::testing {
namespace {

struct RoomCase {
  const char* name;
  bool sparse;
  bool may_be_reserved;  // a sparse file cannot get room without changing
};

class RoomLookUp : public ::testing::TestWithParam<RoomCase> {};

bool MakeSparse(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  FILE_SET_SPARSE_BUFFER sparse{};
  sparse.SetSparse = TRUE;
  DWORD returned = 0;
  const bool set =
      DeviceIoControl(file, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned, nullptr) != 0;
  CloseHandle(file);
  return set;
}

TEST_P(RoomLookUp, ChangesNothingOfTheFile) {
  const RoomCase& c = GetParam();
  ScratchDir dir;
  const Bytes old = Pattern(1000, 4);
  WriteBytes(dir / "out", old);
  const std::wstring path = (dir / "out").wstring();
  if (c.sparse) {
    ASSERT_TRUE(MakeSparse(path)) << GetLastError();
    if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE) == 0) {
      GTEST_SKIP() << "this file system keeps no sparse flag (Wine's does not)";
    }
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);

  const std::unique_ptr<System> system = PlatformSystem();
  std::unique_ptr<Output> output;
  Path target;
  ASSERT_TRUE(system->FindOutput(path.c_str(), output, target).ok());
  ASSERT_EQ(output->Kind(), OutputKind::Regular);
  ASSERT_TRUE(output->OpenInPlace().ok());
  const Room room = output->LookUpRoom(ImageSize);
  EXPECT_TRUE(output->CloseInPlace().ok());

  EXPECT_TRUE(room.reserved.ok() || room.reserved.is(Failure::Unsupported))
      << ErrorText(room.reserved).size();
  if (!c.may_be_reserved) {
    EXPECT_TRUE(room.reserved.is(Failure::Unsupported));
  }
  EXPECT_TRUE(room.free_known);
  EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
  EXPECT_EQ(ReadBytes(dir / "out"), old);
}

INSTANTIATE_TEST_SUITE_P(Files, RoomLookUp,
                         ::testing::Values(RoomCase{"Plain", false, true}, RoomCase{"Sparse", true, false}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pairswap::testing
