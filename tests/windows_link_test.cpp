// An output that is a symbolic link whose target is missing: the image is
// made at the target, hop by hop through links to links, relative targets
// from each link's folder, and the links stay as they were; a target whose
// folder is missing is refused, with the target named.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"
#include "support/windows_fixture.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// Makes `link` a symbolic link to the file `target`, which need not exist;
// false where none is made. Wine's CreateSymbolicLinkW says it made one and
// makes nothing; Windows makes one only for a user with the privilege, or in
// developer mode with the flag that asks for it (which older Windows refuse).
bool MakeLink(const fs::path& link, const std::wstring& target) {
  if (CreateSymbolicLinkW(link.wstring().c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) == 0 &&
      CreateSymbolicLinkW(link.wstring().c_str(), target.c_str(), 0) == 0) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsLink(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

struct Link {
  const char* name;    // in the scratch folder
  const char* target;  // as the link holds it
  bool absolute;       // the target given from the scratch folder's full path
};

struct LinkCase {
  const char* name;
  std::vector<Link> links;  // the first is "out"
  const char* made;         // where the image goes; nullptr: refused
};

class DanglingLink : public Windows, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DanglingLink, MakesTheOutputAtItsTarget) {
  const LinkCase& c = GetParam();
  WriteBytes(dir_ / "in", input_);
  fs::create_directory(dir_ / "sub");
  for (const Link& link : c.links) {
    const std::wstring target =
        (link.absolute ? (dir_.path() / link.target) : fs::path(link.target)).wstring();
    if (!MakeLink(dir_ / link.name, target)) {
      GTEST_SKIP() << "no symbolic link was made: Wine's CreateSymbolicLinkW says it made one and makes "
                      "nothing, and Windows makes one only with the privilege or in developer mode";
    }
  }
  const auto names = dir_.Names();
  auto sub_names = Names(dir_ / "sub");

  const WindowsOutcome outcome = RunHere({L"in", L"out"});

  for (const Link& link : c.links) {
    EXPECT_TRUE(IsLink(dir_ / link.name)) << link.name << " is no longer a link";
  }
  if (c.made == nullptr) {
    ExpectRefused(outcome, "out", names);
    EXPECT_NE(outcome.err.find("its target "), std::string::npos) << outcome.err;
    return;
  }
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / c.made), Converted(input_));
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), names);
  sub_names.insert(fs::path(c.made).filename().string());
  EXPECT_EQ(Names(dir_ / "sub"), sub_names) << "a name was left beside the target";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DanglingLink,
    ::testing::Values(LinkCase{"Relative", {{"out", "sub\\image.bin", false}}, "sub\\image.bin"},
                      LinkCase{"Absolute", {{"out", "sub\\image.bin", true}}, "sub\\image.bin"},
                      LinkCase{"ThroughALinkToALink",
                               {{"out", "next", false}, {"next", "sub\\image.bin", false}},
                               "sub\\image.bin"},
                      LinkCase{"FromTheFolderOfTheLinkThatNamesIt",
                               {{"out", "sub\\next", false}, {"sub\\next", "image.bin", false}},
                               "sub\\image.bin"},
                      LinkCase{"FolderMissing", {{"out", "nowhere\\image.bin", false}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairswap::testing
