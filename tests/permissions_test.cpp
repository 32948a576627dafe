// Permissions and shared folders, checked as an ordinary user: when the tests
// run as root the tool is started as nobody, and the scratch files belong to
// nobody. A save never hands a file to somebody else, never widens who may
// read it, and never writes where a shell redirection would be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    GiveAway(dir_.path());
    Make("in", input_, 0644);
  }

  // Hands a file to the user the tool runs as.
  static void GiveAway(const fs::path& path) {
    if (IsRoot()) {
      ASSERT_EQ(chown(path.c_str(), Nobody, Nobody), 0);
    }
  }

  void Make(const std::string& name, const Bytes& bytes, mode_t mode) {
    WriteBytes(dir_ / name, bytes, mode);
    GiveAway(dir_ / name);
  }

  Outcome RunAsUser(std::vector<std::string> args) {
    ToolRun run = RunIn(dir_.path(), std::move(args));
    run.as_nobody = true;
    return RunTool(run);
  }

  // Reads a file the test itself may not be allowed to read.
  Bytes Contents(const std::string& name) {
    fs::permissions(dir_ / name, fs::perms::owner_read, fs::perm_options::add);
    return ReadBytes(dir_ / name);
  }

  [[nodiscard]] mode_t Mode(const std::string& name) const {
    struct stat info {};
    EXPECT_EQ(stat((dir_ / name).c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  ScratchDir dir_;
  const Bytes input_ = Pattern(2001);
};

TEST_F(Permissions, UnreadableInputIsRefusedAndNoOutputMade) {
  fs::permissions(dir_ / "in", static_cast<fs::perms>(0200));
  const Outcome outcome = RunAsUser({"in", "out"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: in: Permission denied\n");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

TEST_F(Permissions, ReadOnlyOutputIsRefusedAndLeftAlone) {
  const Bytes old = Pattern(10, 3);
  Make("out", old, 0444);
  for (const auto& args : {std::vector<std::string>{"in", "out"}, std::vector<std::string>{"out"}}) {
    const Outcome outcome = RunAsUser(args);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: out: Permission denied\n");
    EXPECT_EQ(Contents("out"), old);
    EXPECT_EQ(Mode("out"), 0444);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
  }
}

TEST_F(Permissions, WriteOnlyOutputIsReplacedAndStaysWriteOnly) {
  Make("out", Pattern(10, 3), 0200);
  const Outcome outcome = RunAsUser({"in", "out"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(Mode("out"), 0200);
  EXPECT_EQ(Contents("out"), Converted(input_));
}

TEST_F(Permissions, ReadOnlyDirectoryRefusesANewOutput) {
  fs::permissions(dir_.path(), static_cast<fs::perms>(0555));
  const Outcome outcome = RunAsUser({"in", "new"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: new: Permission denied\n");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

// A working folder removed under the shell: said as a shell says it, and
// nothing is made.
TEST(RemovedFolder, SaysTheOutputsFolderIsNotThere) {
  const ScratchDir dir;
  WriteBytes(dir / "in", Pattern(100));
  ToolRun run = RunIn(dir.path(), {(dir / "in").string(), "out"});
  run.wrapper = {"sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$@\"", "sh"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: out: No such file or directory\n");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"in"});
}

// ----- permission bits -----

TEST_F(Permissions, ReplacedOutputKeepsItsPermissionBits) {
  for (const mode_t mode : {0604, 0640, 0600, 0755}) {
    Make("out", Pattern(5), mode);
    ASSERT_EQ(RunAsUser({"in", "out"}).exit_code, 0);
    EXPECT_EQ(Mode("out"), mode);
  }
}

TEST_F(Permissions, NewOutputGetsTheUsualModeLessTheUmask) {
  for (const mode_t mask : {0000, 0027}) {
    fs::remove(dir_ / "out");
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.as_nobody = true;
    run.umask = mask;
    ASSERT_EQ(RunTool(run).exit_code, 0);
    EXPECT_EQ(Mode("out"), 0666 & ~mask) << mask;
  }
}

// Root converting somebody else's file must not leave it owned by root.
TEST_F(Permissions, RootReplacingAFileKeepsItsOwner) {
  if (!IsRoot()) {
    GTEST_SKIP() << "only root can give a file away";
  }
  Make("out", Pattern(10, 3), 0640);
  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "out"})).exit_code, 0);
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "out").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, Nobody);
  EXPECT_EQ(info.st_gid, Nobody);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ino;
}

// ----- access control lists and extended attributes -----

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

INSTANTIATE_TEST_SUITE_P(
    Injected, AttributeFaults,
    ::testing::Values(
        // daemon must not gain the right to read the file.
        AttributeFault{"AccessListFailsAndTheOldFileStays", "u:1:---", nullptr, "EIO", 1, false},
        AttributeFault{"AccessListRefusedAndWrittenInPlace", "u:1:---", nullptr, "EPERM", 0, false},
        AttributeFault{"UserAttributeIsDropped", nullptr, "user.pairswap-test", "EIO", 0, true}),
    [](const auto& info) { return info.param.name; });

// ----- shared folders: what another user planted is not followed or written -----

struct Planted {
  const char* name;
  std::function<bool(const fs::path& entry, const fs::path& victim)> plant;
};

class SharedFolder : public ::testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    if (!IsRoot()) {
      GTEST_SKIP() << "planting files as another user needs root";
    }
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
    fs::create_directory(dir_ / "shared");
    fs::permissions(dir_ / "shared", static_cast<fs::perms>(01777));
    fs::create_directory(dir_ / "private");
    WriteBytes(dir_ / "private" / "victim", victim_, 0644);
    WriteBytes(dir_ / "in", Pattern(321));
  }

  [[nodiscard]] std::set<std::string> Shared() const { return Names(dir_ / "shared"); }

  ScratchDir dir_;
  const Bytes victim_ = Pattern(99, 5);
};

// As root, with the entry planted by nobody; the kernel's own protection is
// off on many machines, so the tool must not rely on it.
TEST_P(SharedFolder, RefusesWhatAnotherUserPlanted) {
  const fs::path entry = dir_ / "shared" / "entry";
  ASSERT_TRUE(AsNobody([&] { return GetParam().plant(entry, dir_ / "private" / "victim"); }));
  const auto names = Shared();
  ToolRun run = RunIn(dir_.path(), {"in", "shared/entry"});
  run.wrapper = {"timeout", "10"};  // a FIFO must not block the run

  const Outcome outcome = RunTool(run);

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: shared/entry: Permission denied\n");
  EXPECT_EQ(ReadBytes(dir_ / "private" / "victim"), victim_);
  EXPECT_EQ(Names(dir_ / "private"), std::set<std::string>{"victim"});
  EXPECT_FALSE(fs::exists(dir_ / "private" / "made"));
  EXPECT_EQ(Shared(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SharedFolder,
    ::testing::Values(Planted{"LinkToRootsFile",
                              [](const fs::path& entry, const fs::path& victim) {
                                return symlink(victim.c_str(), entry.c_str()) == 0;
                              }},
                      Planted{"DanglingLinkIntoRootsFolder",
                              [](const fs::path& entry, const fs::path& victim) {
                                return symlink((victim.parent_path() / "made").c_str(), entry.c_str()) == 0;
                              }},
                      Planted{"RegularFile",
                              [](const fs::path& entry, const fs::path&) {
                                const int fd = open(entry.c_str(), O_CREAT | O_WRONLY, 0666);
                                return fd >= 0 && close(fd) == 0;
                              }},
                      Planted{"Fifo", [](const fs::path& entry,
                                         const fs::path&) { return mkfifo(entry.c_str(), 0666) == 0; }}),
    [](const auto& info) { return info.param.name; });

// Root's own link there is followed as anywhere else.
TEST_F(SharedFolder, OwnLinkIsFollowed) {
  fs::create_symlink(dir_ / "private" / "victim", dir_ / "shared" / "mine");
  ASSERT_EQ(RunTool(RunIn(dir_.path(), {"in", "shared/mine"})).exit_code, 0);
  EXPECT_EQ(ReadBytes(dir_ / "private" / "victim"), Converted(Pattern(321)));
}

}  // namespace
}  // namespace pairswap::testing
