// Looking up room for the image in a file about to be written in place
// changes nothing the user sees of that file's content, length or
// attributes, whatever room it finds. Room it reports as reserved is held
// by the file's own clusters; a sparse or compressed file is said to be
// one, as Windows marks it, and keeps its mark (the save then counts only
// the free space, which the look-up gives too).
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

enum class Kind { Plain, Sparse, Compressed };

struct RoomCase {
  const char* name;
  Kind kind;
};

class RoomLookUp : public ::testing::TestWithParam<RoomCase> {};

// Marks the file sparse or compressed, and says whether the file system
// keeps that mark (Wine's keeps neither).
bool Mark(const std::wstring& path, Kind kind) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD returned = 0;
  bool set = false;
  if (kind == Kind::Sparse) {
    FILE_SET_SPARSE_BUFFER sparse{};
    sparse.SetSparse = TRUE;
    set =
        DeviceIoControl(file, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned, nullptr) != 0;
  } else {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    set = DeviceIoControl(file, FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned,
                          nullptr) != 0;
  }
  CloseHandle(file);
  const DWORD flag = kind == Kind::Sparse ? FILE_ATTRIBUTE_SPARSE_FILE : FILE_ATTRIBUTE_COMPRESSED;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return set && attributes != INVALID_FILE_ATTRIBUTES && (attributes & flag) != 0;
}

std::uint64_t Allocated(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  FILE_STANDARD_INFO standard{};
  const bool got = file != INVALID_HANDLE_VALUE &&
                   GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) != 0;
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  return got ? static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) : 0;
}

TEST_P(RoomLookUp, ChangesNothingOfTheFile) {
  const RoomCase& c = GetParam();
  ScratchDir dir;
  const Bytes old = Pattern(1000, 4);
  WriteBytes(dir / "out", old);
  const std::wstring path = (dir / "out").wstring();
  if (c.kind != Kind::Plain && !Mark(path, c.kind)) {
    GTEST_SKIP() << "this file system keeps no " << c.name << " mark (Wine's keeps neither)";
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);

  PlatformSystem system;
  std::unique_ptr<Output> output;
  Path target;
  ASSERT_TRUE(system->FindOutput(path.c_str(), output, target).ok());
  ASSERT_EQ(output->Kind(), OutputKind::Regular);
  std::unique_ptr<InPlace> target_file;
  ASSERT_TRUE(output->OpenInPlace(target_file).ok());
  const Room room = target_file->LookUpRoom(ImageSize);
  EXPECT_TRUE(target_file->Close().ok());

  EXPECT_EQ(ReadBytes(dir / "out"), old);
  EXPECT_TRUE(room.free_known);
  EXPECT_EQ(room.sparse, c.kind == Kind::Sparse);
  EXPECT_EQ(room.compressed, c.kind == Kind::Compressed);
  using Allocation = Room::Allocation;
  const bool allocated = room.allocation == Allocation::Allocated;
  // An allocation ahead may be refused only for want of room.
  EXPECT_TRUE(allocated || room.allocation == Allocation::NotOffered ||
              (room.allocation == Allocation::Refused && room.refusal.is(Failure::NoSpace)))
      << static_cast<int>(room.allocation) << " " << static_cast<int>(room.refusal.failure);
  if (allocated && c.kind == Kind::Plain) {
    EXPECT_GE(Allocated(path), ImageSize);
  }
  EXPECT_EQ(GetFileAttributesW(path.c_str()), attributes);
}

INSTANTIATE_TEST_SUITE_P(Files, RoomLookUp,
                         ::testing::Values(RoomCase{"Plain", Kind::Plain}, RoomCase{"Sparse", Kind::Sparse},
                                           RoomCase{"Compressed", Kind::Compressed}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pairswap::testing
