// The fallback: an existing output is overwritten in place only where
// replacing it cannot work (the folder takes no new file or lets no name go,
// a file is mounted over the output, the old file's owner cannot be kept),
// and then keeps its owner, group, mode and inode, with nothing left beside
// it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "image/image.hpp"
#include "support/append_only.hpp"
#include "support/mount.hpp"
#include "support/private_mounts.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

// Everything in a folder, read as root: names, contents and who owns them.
struct Entry {
  Bytes bytes;
  ino_t inode;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

Listing Look(const fs::path& folder) {
  Listing listing;
  for (const auto& name : Names(folder)) {
    struct stat info {};
    EXPECT_EQ(lstat((folder / name).c_str(), &info), 0);
    listing[name] = {ReadBytes(folder / name), info.st_ino, info.st_uid, info.st_gid, info.st_mode & 07777};
  }
  return listing;
}

// ----- an obstacle to replacing: written in place, identity kept -----

// The scene of one row: the output `out` in `dir`, the input beside `dir`.
struct Scene {
  fs::path dir;
  ToolRun run;
  std::string written = "out";  // the file that takes the image
  std::unique_ptr<AppendOnlyFlag> flag;
};

// What a row expects from each build.
enum class Expect {
  InPlace,           // exit 0, the image in place, nothing else changed
  InPlaceNamedLeft,  // as InPlace, but a new file's name stays: exit 1, and the message names it
  FolderRefused,     // the folder cannot be opened: nothing changed
};

struct Obstacle {
  const char* name;
  // Builds the scene; gives why it cannot be built here, or "".
  std::function<std::string(Scene&)> set_up;
  Expect linux_build = Expect::InPlace;
  Expect plain_build = Expect::InPlace;  // plain POSIX cannot see an append-only folder
};

void PrintTo(const Obstacle& row, std::ostream* out) { *out << row.name; }

std::string NeedsRoot() { return IsRoot() ? "" : "needs root"; }

std::string MakeAppendOnly(Scene& scene) {
  scene.flag = std::make_unique<AppendOnlyFlag>(scene.dir);
  return scene.flag->set() ? "" : AppendOnlyMissing;
}

const Obstacle Obstacles[] = {
    // No new entry can be made; the old file is longer than an image.
    {"ReadOnlyFolder",
     [](Scene& scene) {
       WriteBytes(scene.dir / "out", Pattern(ImageSize + 100, 3), 0644);
       if (IsRoot()) {
         Own(scene.dir / "out", Nobody, NoGroup);
         Own(scene.dir, Nobody, NoGroup);
       }
       fs::permissions(scene.dir, static_cast<fs::perms>(0555));
       scene.run.as_nobody = true;
       return std::string();
     }},
    // daemon's file in daemon:users 0775, saved by nobody as a member of
    // users: the file cannot be given away.
    {"SomebodyElsesFileInASharedGroup",
     [](Scene& scene) {
       if (!IsRoot()) {
         return NeedsRoot();
       }
       WriteBytes(scene.dir / "out", Pattern(55, 4), 0660);
       Own(scene.dir / "out", Daemon, Users);
       Own(scene.dir, Daemon, Users);
       fs::permissions(scene.dir, static_cast<fs::perms>(0775));
       scene.run.as_nobody = true;
       scene.run.groups = {Users};
       return std::string();
     }},
    // A file mounted over the output (docker run -v ./rom.bin:/data/rom.bin),
    // in a mount namespace of the run's own.
    {"OutputMountedOver",
     [](Scene& scene) {
       if (std::string missing = PrivateMountsMissing(); !missing.empty()) {
         return missing;
       }
       WriteBytes(scene.dir / "out", Pattern(10, 1));
       WriteBytes(scene.dir / "host.bin", Pattern(20, 2));
       scene.written = "host.bin";
       scene.run.wrapper = InPrivateMounts("mount --bind host.bin out && exec \"$@\"");
       return std::string();
     }},
    // chattr +a: the old name cannot be let go.
    {"AppendOnlyFolder",
     [](Scene& scene) {
       WriteBytes(scene.dir / "out", Pattern(1000, 4));
       return MakeAppendOnly(scene);
     },
     Expect::InPlace, Expect::InPlaceNamedLeft},
    // ... that the user may write but not read (0300): opened by path only.
    {"AppendOnlyFolderTheUserCannotRead",
     [](Scene& scene) {
       if (!IsRoot()) {
         return NeedsRoot();
       }
       WriteBytes(scene.dir / "out", Pattern(1000, 4));
       Own(scene.dir / "out", Nobody, NoGroup);
       Own(scene.dir, Nobody, NoGroup);
       fs::permissions(scene.dir, static_cast<fs::perms>(0300));
       scene.run.as_nobody = true;
       return MakeAppendOnly(scene);
     },
     Expect::InPlace, Expect::FolderRefused},
    // ... with no /proc (a bare chroot, some containers): an empty tmpfs
    // mounted over it in a mount namespace of the run's own.
    {"AppendOnlyFolderWithoutProc",
     [](Scene& scene) {
       if (std::string missing = WithoutProcMissing(); !missing.empty()) {
         return missing;
       }
       WriteBytes(scene.dir / "out", Pattern(1000, 4));
       scene.run.wrapper = WithoutProc();
       return MakeAppendOnly(scene);
     },
     Expect::InPlace, Expect::InPlaceNamedLeft},
};

class InPlace : public ::testing::TestWithParam<Obstacle> {};

TEST_P(InPlace, ObstacleThenWrittenInPlaceIdentityKept) {
  const Obstacle& row = GetParam();
  const ScratchDir scratch;
  fs::permissions(scratch.path(), static_cast<fs::perms>(0755));
  const Bytes input = Pattern(2001);
  WriteBytes(scratch / "in", input, 0644);
  Scene scene{scratch / "dir", RunIn(scratch / "dir", {(scratch / "in").string(), "out"}), "out", nullptr};
  fs::create_directory(scene.dir);
  if (const std::string missing = row.set_up(scene); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const Listing before = Look(scene.dir);

  const Outcome outcome = RunTool(scene.run);

  Listing after = Look(scene.dir);
  const Expect expect = PlainPosixBuild ? row.plain_build : row.linux_build;
  if (expect == Expect::FolderRefused) {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, "pairswap: out: Permission denied\n");
    EXPECT_EQ(after, before);
    return;
  }
  if (expect == Expect::InPlaceNamedLeft) {
    EXPECT_EQ(outcome.exit_code, 1);
    const std::string said =
        "pairswap: out: Operation not permitted; the output was written, but this new file beside it could "
        "not be removed: ";
    ASSERT_TRUE(outcome.err.starts_with(said)) << outcome.err;
    std::string left = outcome.err.substr(said.size());
    left.pop_back();  // the line's end
    EXPECT_TRUE(after.contains(left)) << outcome.err;
    after.erase(left);
  } else {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
  }
  ASSERT_TRUE(after.contains(scene.written));
  Entry expected = before.at(scene.written);
  expected.bytes = Converted(input);
  EXPECT_EQ(after.at(scene.written), expected) << "only the content may change";
  after.erase(scene.written);
  Listing rest = before;
  rest.erase(scene.written);
  EXPECT_EQ(after, rest) << "nothing else may change, and nothing be left";
}

INSTANTIATE_TEST_SUITE_P(Obstacles, InPlace, ::testing::ValuesIn(Obstacles),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
