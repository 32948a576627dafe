// What Windows does not carry to a new file, its owner and its mandatory
// (integrity) label: the platform says so, with whether the new file has
// the old one's all the same, as the system reads both; an old file whose
// owner or label a new file would not have is written in place, and keeps
// them.
#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "image/image.hpp"
#include "os/system.hpp"
#include "support/scratch.hpp"
#include "support/windows_fixture.hpp"

namespace pairswap::testing {
namespace {

// The file's owner, or its mandatory label, in SDDL ("" for no label).
std::wstring PartOf(const std::wstring& path, SECURITY_INFORMATION part) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, part, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return L"?";
  }
  wchar_t* text = nullptr;
  std::wstring said;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, part, &text,
                                                           nullptr) != 0) {
    said = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return said;
}

std::wstring OwnerOf(const std::wstring& path) { return PartOf(path, OWNER_SECURITY_INFORMATION); }
std::wstring LabelOf(const std::wstring& path) { return PartOf(path, LABEL_SECURITY_INFORMATION); }

// Sets the part of `path` that `sddl` gives; true where the file then has it.
bool SetPart(const std::wstring& path, SECURITY_INFORMATION part, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr) ==
      0) {
    return false;
  }
  const std::wstring before = PartOf(path, part);
  const bool set = SetFileSecurityW(path.c_str(), part, descriptor) != 0;
  LocalFree(descriptor);
  return set && PartOf(path, part) != before;
}

std::uint64_t FileIndex(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info) != 0;
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  return got ? std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow : 0;
}

// The new file beside an old one this user made: the owner and the label
// are said not carried, and as the same exactly where the system shows them
// the same on the old file and on a file this test makes beside it.
TEST_F(Windows, OwnerAndLabelAreComparedNotCarried) {
  WriteBytes(dir_ / "out", Pattern(10, 3));
  WriteBytes(dir_ / "made", Pattern(10, 4));
  const std::wstring out = (dir_ / "out").wstring();
  const std::wstring made = (dir_ / "made").wstring();
  PlatformSystem system;
  std::unique_ptr<Output> output;
  std::wstring target;
  ASSERT_TRUE(system->FindOutput(out.c_str(), output, target).ok());
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(output->MakeNewFile(Naming::Fresh, FirstAccess::OwnerOnly, file).ok());

  const Identity given = file->GiveOldIdentity({});

  EXPECT_TRUE(given.access_list.ok() && given.mode.ok());
  EXPECT_TRUE(given.owner.is(Failure::Unsupported) && given.label.is(Failure::Unsupported));
  ASSERT_NE(OwnerOf(out), L"?");
  EXPECT_EQ(given.owner_matches, OwnerOf(out) == OwnerOf(made)) << OwnerOf(out) << " " << OwnerOf(made);
  EXPECT_EQ(given.label_matches, LabelOf(out) == LabelOf(made)) << LabelOf(out) << " " << LabelOf(made);
}

struct Foreign {
  const char* name;
  SECURITY_INFORMATION part;
  const wchar_t* sddl;
};

class ForeignIdentity : public Windows, public ::testing::WithParamInterface<Foreign> {};

// An old file owned by another (the system's own account), or labelled low
// integrity, is written in place: the same file, its owner or label kept.
TEST_P(ForeignIdentity, IsWrittenInPlaceAndKept) {
  const Foreign& c = GetParam();
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(ImageSize + 10, 3));
  const std::wstring out = (dir_ / "out").wstring();
  if (!SetPart(out, c.part, c.sddl)) {
    GTEST_SKIP()
        << "the file system keeps no " << c.name
        << " but its own (Wine takes SetFileSecurityW and keeps neither), or this user may not set it";
  }
  const std::wstring kept = PartOf(out, c.part);
  const std::uint64_t index = FileIndex(out);

  const WindowsOutcome outcome = RunHere({L"in", L"out"});

  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(FileIndex(out), index) << "replaced by a file without the old one's " << c.name;
  EXPECT_EQ(PartOf(out, c.part), kept);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Parts, ForeignIdentity,
                         ::testing::Values(Foreign{"owner", OWNER_SECURITY_INFORMATION, L"O:SY"},
                                           Foreign{"label", LABEL_SECURITY_INFORMATION, L"S:(ML;;NW;;;LW)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairswap::testing
