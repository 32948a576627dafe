// Access control lists and extended attributes: a new output's mask comes
// from the folder's default list, a replaced output keeps its list and its
// user attributes, and a failure on the way never loses the list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <functional>

#include <cstdlib>
#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

std::string Acl(const fs::path& path) {
  const std::string command = "getfacl -cpn '" + path.string() + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
      text += chunk;
    }
    pclose(pipe);
  }
  return text;
}

bool SetFacl(const std::string& entry, const fs::path& path) {
  std::string command = "setfacl -m ";
  command += entry;
  command += " '";
  command += path.string();
  command += "' 2>/dev/null";
  return Shell(command);
}

class Acls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v setfacl >/dev/null")) {
      GTEST_SKIP() << "setfacl is missing (package acl)";
    }
    if (!SetFacl("u:1:r", dir_.path())) {
      GTEST_SKIP() << "the scratch file system keeps no ACLs";
    }
    WriteBytes(dir_ / "in", Pattern(100));
  }
  ScratchDir dir_;
};

// The folder's default ACL decides a new output's permissions, as for any new
// file: the umask does not override it.
TEST_F(Acls, DefaultAclOfTheFolderDecidesANewOutputsMask) {
  ASSERT_TRUE(SetFacl("d:g:" + std::to_string(Users) + ":rw", dir_.path()));
  ToolRun run = RunIn(dir_.path(), {"in", "new"});
  run.umask = 022;
  ASSERT_EQ(RunTool(run).exit_code, 0);
  const std::string acl = Acl(dir_ / "new");
  EXPECT_NE(acl.find("mask::rw-"), std::string::npos) << acl;
  EXPECT_NE(acl.find("group:" + std::to_string(Users) + ":rw-"), std::string::npos) << acl;
}

TEST_F(Acls, ReplacedOutputKeepsItsAclAndUserAttributes) {
  SKIP_ON_PLAIN_POSIX("extended attributes");
  WriteBytes(dir_ / "out", Pattern(10, 2), 0640);
  ASSERT_TRUE(SetFacl("u:" + std::to_string(Daemon) + ":rw", dir_ / "out"));
  const std::string label = "kept";
  ASSERT_EQ(setxattr((dir_ / "out").c_str(), "user.pairswap-test", label.data(), label.size(), 0), 0);
  const std::string before = Acl(dir_ / "out");
  const ino_t inode = Inode(dir_ / "out");

  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "out"})).exit_code, 0);

  EXPECT_NE(Inode(dir_ / "out"), inode);  // replaced, not overwritten
  EXPECT_EQ(Acl(dir_ / "out"), before);
  std::string value(16, '\0');
  const ssize_t size = getxattr((dir_ / "out").c_str(), "user.pairswap-test", value.data(), value.size());
  ASSERT_GT(size, 0);
  value.resize(static_cast<std::size_t>(size));
  EXPECT_EQ(value, label);
}

// An access list or label that cannot be given to the new file is never
// lost: the old file is written in place where the system refuses it, and
// kept where it fails otherwise. A user attribute that cannot be carried is
// dropped. fsetxattr fails through strace.
struct AttributeFault {
  const char* name;
  const char* acl;        // the old file's own entry, or nullptr
  const char* attribute;  // a user.* attribute of the old file, or nullptr
  const char* error;      // what fsetxattr fails with
  int exit_code;
  bool replaced;  // a new file took the output's place
};

void PrintTo(const AttributeFault& row, std::ostream* out) { *out << row.name; }

class AttributeFaults : public ::testing::TestWithParam<AttributeFault> {
 protected:
  void SetUp() override {
    SKIP_ON_PLAIN_POSIX("extended attributes");
    if (!Shell("command -v setfacl strace >/dev/null")) {
      GTEST_SKIP() << "setfacl (package acl) or strace is missing";
    }
    if (!SetFacl("u:1:r", dir_.path())) {
      GTEST_SKIP() << "the scratch file system keeps no ACLs";
    }
    WriteBytes(dir_ / "in", Pattern(100));
  }
  ScratchDir dir_;
};

TEST_P(AttributeFaults, AccessListIsNeverLost) {
  const AttributeFault& row = GetParam();
  const Bytes old = Pattern(10, 2);
  WriteBytes(dir_ / "out", old, 0640);
  if (row.acl != nullptr) {
    ASSERT_TRUE(SetFacl(row.acl, dir_ / "out"));
  }
  if (row.attribute != nullptr) {
    ASSERT_EQ(setxattr((dir_ / "out").c_str(), row.attribute, "v", 1, 0), 0);
  }
  const std::string acl = Acl(dir_ / "out");
  const ino_t inode = Inode(dir_ / "out");
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-e", std::string("inject=fsetxattr:error=") + row.error});

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, row.exit_code) << outcome.err;
  EXPECT_EQ(Acl(dir_ / "out"), acl) << "the access list changed";
  EXPECT_EQ(Inode(dir_ / "out") != inode, row.replaced);
  EXPECT_EQ(ReadBytes(dir_ / "out"), row.exit_code == 0 ? Converted(Pattern(100)) : old);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
  if (row.attribute != nullptr && row.replaced) {
    EXPECT_LT(getxattr((dir_ / "out").c_str(), row.attribute, nullptr, 0), 0) << "not carried, yet there";
  }
}

// A part whose first attribute cannot be given is still given its others:
// the first user attribute refused (fsetxattr E2BIG, the first call), the
// second is carried, and the dropped one is not there.
TEST_F(AttributeFaults, OnePartsOtherAttributesAreGivenAfterItsFirstFailure) {
  WriteBytes(dir_ / "out", Pattern(10, 2), 0640);
  for (const char* name : {"user.pairswap-one", "user.pairswap-two"}) {
    ASSERT_EQ(setxattr((dir_ / "out").c_str(), name, "v", 1, 0), 0);
  }
  ToolRun run = RunIn(dir_.path(), {"in", "out"});
  run.wrapper = Strace({"-e", "inject=fsetxattr:error=E2BIG:when=1"});

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(Pattern(100)));
  const bool one = getxattr((dir_ / "out").c_str(), "user.pairswap-one", nullptr, 0) >= 0;
  const bool two = getxattr((dir_ / "out").c_str(), "user.pairswap-two", nullptr, 0) >= 0;
  EXPECT_TRUE(one != two) << "one attribute refused, the other carried: " << one << two;
}

INSTANTIATE_TEST_SUITE_P(
    Injected, AttributeFaults,
    ::testing::Values(
        // daemon must not gain the right to read the file.
        AttributeFault{"AccessListFailsAndTheOldFileStays", "u:1:---", nullptr, "EIO", 1, false},
        AttributeFault{"AccessListRefusedAndWrittenInPlace", "u:1:---", nullptr, "EPERM", 0, false},
        AttributeFault{"UserAttributeIsDropped", nullptr, "user.pairswap-test", "EIO", 0, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
