// A network share's ACL, as the kernel shows it: NFSv4's system.nfs4_acl,
// and SMB's system.cifs_acl, which the cifs client reads and sets by name but
// lists nowhere. A small FUSE file system (support/xattr_fs.cpp) shows both,
// and can be told to refuse setting one. A replacement carries the old
// file's ACL byte for byte; where the new file cannot take it, the output is
// written in place (the same file, its ACL untouched) or kept, never left
// with the folder's; a new output gets none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// An ACL as a server sends it: XDR, zeros and high bytes among it.
constexpr char OldAclBytes[] = "\0\0\0\x02\0\0\0\x01\0\0\0\x00\xff\x01\x00\x06OWNER@\0\0\0\0\0\x01";
const std::string OldAcl(OldAclBytes, sizeof OldAclBytes - 1);

std::optional<std::string> Attribute(const fs::path& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) {
    return std::nullopt;
  }
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// The file system mounted over a scratch folder, for one test.
class ShareAcls : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_PLAIN_POSIX("extended attributes");
    if (std::string(PAIRSWAP_XATTR_FS).empty()) {
      GTEST_SKIP()
          << "built without libfuse3 (Debian: libfuse3-dev): no FUSE file system to show a share's ACL";
    }
    command_ = std::string(PAIRSWAP_XATTR_FS) + " --unlisted system.cifs_acl --refusals " +
               Quoted(refusals_ / "refusals") + " DIR";
    medium_.emplace(Medium{"share", "", command_.c_str()});
    share_.emplace(*medium_);
    if (!share_->missing().empty()) {
      GTEST_SKIP() << share_->missing();
    }
    WriteBytes(dir() / "in", Pattern(100));
  }

  [[nodiscard]] fs::path dir() const { return share_->dir(); }

  // From now on, setting `name` is refused with `error`.
  void Refuse(const char* name, int error) const {
    std::ofstream(refusals_ / "refusals") << name << ' ' << error << '\n';
  }

  // The old output, with `name` set to the old ACL through the mount: the
  // kernel hands a system.* name other than a POSIX ACL's to the file system.
  void MakeOldOutput(const char* name) const {
    WriteBytes(dir() / "out", Pattern(10, 2), 0640);
    ASSERT_EQ(setxattr((dir() / "out").c_str(), name, OldAcl.data(), OldAcl.size(), 0), 0)
        << name << " was not handed to the FUSE file system: " << std::strerror(errno);
    ASSERT_EQ(Attribute(dir() / "out", name), OldAcl);
  }

 private:
  ScratchDir refusals_;
  std::string command_;
  std::optional<Medium> medium_;
  std::optional<MountedImage> share_;
};

struct ShareFault {
  const char* name;
  const char* attribute;
  int refused;  // what setting it on the new file is refused with; 0: taken
  int exit_code;
  bool replaced;    // a new file took the output's place; else the output is the same file
  const char* err;  // what the user reads
};

void PrintTo(const ShareFault& row, std::ostream* out) { *out << row.name; }

class ShareAclFaults : public ShareAcls, public ::testing::WithParamInterface<ShareFault> {};

TEST_P(ShareAclFaults, AclIsCarriedOrKept) {
  const ShareFault& row = GetParam();
  MakeOldOutput(row.attribute);
  if (row.refused != 0) {
    Refuse(row.attribute, row.refused);
  }
  const ino_t inode = Inode(dir() / "out");

  const Outcome outcome = RunTool(RunIn(dir(), {"in", "out"}));

  EXPECT_EQ(outcome.exit_code, row.exit_code) << outcome.err;
  EXPECT_EQ(outcome.err, row.err);
  EXPECT_EQ(Attribute(dir() / "out", row.attribute), OldAcl) << "the output's ACL is not the old file's";
  EXPECT_EQ(Inode(dir() / "out") != inode, row.replaced) << "replaced, or written in place";
  EXPECT_EQ(ReadBytes(dir() / "out"), row.exit_code == 0 ? Converted(Pattern(100)) : Pattern(10, 2));
  EXPECT_EQ(Names(dir()), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ShareAclFaults,
    ::testing::Values(ShareFault{"NfsAclCarried", "system.nfs4_acl", 0, 0, true, ""},
                      ShareFault{"UnlistedCifsAclCarried", "system.cifs_acl", 0, 0, true, ""},
                      // The server may not let the new file take it: written in place.
                      ShareFault{"NfsAclRefusedWrittenInPlace", "system.nfs4_acl", EPERM, 0, false, ""},
                      ShareFault{"CifsAclDeniedWrittenInPlace", "system.cifs_acl", EACCES, 0, false, ""},
                      ShareFault{"NfsAclNotOfferedWrittenInPlace", "system.nfs4_acl", EOPNOTSUPP, 0, false,
                                 ""},
                      // Any other failure keeps the old file, and says why.
                      ShareFault{"NfsAclFailsOldFileKept", "system.nfs4_acl", EIO, 1, false,
                                 "pairswap: out: Input/output error\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ShareAcls, NewOutputGetsNone) {
  ASSERT_EQ(setxattr((dir() / "in").c_str(), "system.nfs4_acl", OldAcl.data(), OldAcl.size(), 0), 0)
      << std::strerror(errno);

  const Outcome outcome = RunTool(RunIn(dir(), {"in", "new"}));

  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir() / "new"), Converted(Pattern(100)));
  EXPECT_EQ(Attribute(dir() / "new", "system.nfs4_acl"), std::nullopt)
      << "the input's ACL went to the output";
}

}  // namespace
}  // namespace pairswap::testing
