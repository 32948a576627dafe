// The fallback: an existing output is overwritten in place only where
// replacing it cannot work (the folder takes no new file or lets no name go,
// a file is mounted over the output, the old file's owner cannot be kept),
// and then keeps its owner, group, mode and inode, with nothing left beside
// it; before a byte changes, the whole image must be sure to fit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

// The sanitizers' runtime reads /proc as the tool starts: a run without it
// fails before the tool does anything.
#if defined(__SANITIZE_ADDRESS__)
#define PAIRSWAP_NEEDS_PROC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAIRSWAP_NEEDS_PROC 1
#endif
#endif
#ifdef PAIRSWAP_NEEDS_PROC
constexpr bool ToolNeedsProc = true;
#else
constexpr bool ToolNeedsProc = false;
#endif

namespace pairswap::testing {
namespace {

bool Quiet(const std::string& command) { return Shell("{ " + command + "; } >/dev/null 2>&1"); }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void Own(const fs::path& path, uid_t user, gid_t group) { ASSERT_EQ(chown(path.c_str(), user, group), 0); }

// A folder made append-only for a test, and made ordinary again when the test
// ends, whatever happened, so that its scratch folder can go.
class AppendOnlyFlag {
 public:
  explicit AppendOnlyFlag(fs::path folder) : folder_(std::move(folder)) {
    set_ = IsRoot() && Quiet("chattr +a " + Quoted(folder_));
  }
  ~AppendOnlyFlag() {
    if (set_) {
      Quiet("chattr -a " + Quoted(folder_));
    }
  }
  AppendOnlyFlag(const AppendOnlyFlag&) = delete;
  AppendOnlyFlag& operator=(const AppendOnlyFlag&) = delete;
  [[nodiscard]] bool set() const { return set_; }

 private:
  fs::path folder_;
  bool set_ = false;
};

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
  return scene.flag->set() ? "" : "chattr +a needs root and a file system that keeps the flag";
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
       if (!IsRoot() || !Shell("command -v unshare >/dev/null")) {
         return std::string("bind mounts need root and unshare");
       }
       WriteBytes(scene.dir / "out", Pattern(10, 1));
       WriteBytes(scene.dir / "host.bin", Pattern(20, 2));
       scene.written = "host.bin";
       scene.run.wrapper = {"unshare",
                            "-m",
                            "--propagation",
                            "private",
                            "sh",
                            "-c",
                            "mount --bind host.bin out && exec \"$@\"",
                            "sh"};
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
       if (!IsRoot() || !Shell("command -v unshare >/dev/null") || ToolNeedsProc) {
         return std::string("hiding /proc needs root and unshare, and a build without sanitizers");
       }
       WriteBytes(scene.dir / "out", Pattern(1000, 4));
       scene.run.wrapper = {"unshare",
                            "-m",
                            "--propagation",
                            "private",
                            "sh",
                            "-c",
                            "mount -t tmpfs none /proc && exec \"$@\"",
                            "sh"};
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

// ----- a new output in an append-only folder -----

struct NewInAppendOnly {
  const char* name;
  std::vector<std::string> wrapper;
  const char* linux_error;  // nullptr: made, in one step
};

void PrintTo(const NewInAppendOnly& row, std::ostream* out) { *out << row.name; }

class AppendOnlyNew : public ::testing::TestWithParam<NewInAppendOnly> {};

// Where a new file can have no name until it is the output, it gets its
// name in one step; elsewhere no name is made that could not go again. The
// plain POSIX build cannot see the flag: the name it leaves is said.
TEST_P(AppendOnlyNew, LeavesNoNameUnsaid) {
  const NewInAppendOnly& row = GetParam();
  if (!row.wrapper.empty() && (!IsRoot() || !Shell("command -v unshare >/dev/null") || ToolNeedsProc)) {
    GTEST_SKIP() << "hiding /proc needs root and unshare, and a build without sanitizers";
  }
  const ScratchDir dir;
  const Bytes input = Pattern(3000);
  WriteBytes(dir / "in", input);
  const AppendOnlyFlag flag(dir.path());
  if (!flag.set()) {
    GTEST_SKIP() << "chattr +a needs root and a file system that keeps the flag";
  }
  ToolRun run = RunIn(dir.path(), {"in", "new"});
  run.wrapper = row.wrapper;

  const Outcome outcome = RunTool(run);

  if (PlainPosixBuild) {
    const std::string said =
        "pairswap: new: Operation not permitted; this new file beside the output could not be removed: ";
    EXPECT_EQ(outcome.exit_code, 1);
    ASSERT_TRUE(outcome.err.starts_with(said)) << outcome.err;
    std::string left = outcome.err.substr(said.size());
    left.pop_back();
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in", left}));
  } else if (row.linux_error != nullptr) {
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err, std::string("pairswap: new: ") + row.linux_error + "\n");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in"}));
  } else {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(ReadBytes(dir / "new"), Converted(input));
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in", "new"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, AppendOnlyNew,
    ::testing::Values(NewInAppendOnly{"WithProc", {}, nullptr},
                      NewInAppendOnly{
                          "WithoutProc",
                          {"unshare", "-m", "--propagation", "private", "sh", "-c",
                           "mount -t tmpfs none /proc && exec \"$@\"", "sh"},
                          "the folder is append-only, and a new file cannot be made there without a name"}),
    [](const auto& info) { return info.param.name; });

// ----- room for the whole image, sure before a byte changes -----

const Medium Btrfs{"Btrfs", "mkfs.btrfs -q IMAGE", "mount DEVICE DIR", "128M"};
const Medium Ntfs{"NTFS", "mkntfs -F -Q IMAGE", "ntfs-3g -o allow_other DEVICE DIR"};

// Fills the file system that holds `folder` and then frees a little: less
// than an image's room is left.
std::string NearlyFull(const fs::path& folder) {
  const std::string filler = Quoted(folder / "filler");
  return "dd if=/dev/zero of=" + filler + " bs=64K 2>/dev/null; sync; truncate -s -192K " + filler +
         " && sync";
}

// The output as the run names it, the file that would take the image, and
// what the run needs while it lasts (a mounted medium).
struct RoomScene {
  ToolRun run;
  std::string output = "out";
  fs::path written;
  std::unique_ptr<MountedImage> medium;
};

struct RoomCase {
  const char* name;
  // Builds the scene in `dir`, where `in` is; gives why it cannot, or "".
  std::function<std::string(const ScratchDir& dir, RoomScene& scene)> set_up;
  // The reason the run must give; nullptr: a quota the free space does not
  // show, which may stop the write part-way, as the message then says.
  const char* reason;
};

// An ordinary user's file in a read-only folder, written in place as nobody.
void ReadOnlyFolderWith(const fs::path& folder, const Bytes& old, RoomScene& scene) {
  WriteBytes(folder / "out", old, 0644);
  if (IsRoot()) {
    Own(folder / "out", Nobody, NoGroup);
  }
  fs::permissions(folder, static_cast<fs::perms>(0555));
  scene.written = folder / "out";
  scene.run.as_nobody = true;
}

std::string OnMedium(const Medium& medium, RoomScene& scene) {
  scene.medium = std::make_unique<MountedImage>(medium);
  if (!scene.medium->missing().empty()) {
    return scene.medium->missing();
  }
  fs::permissions(scene.medium->dir(), static_cast<fs::perms>(0755));
  return std::string();
}

const RoomCase RoomCases[] = {
    // ulimit -f 100: the image would stop at 102,400 bytes.
    {"FileSizeLimit",
     [](const ScratchDir& dir, RoomScene& scene) {
       fs::create_directory(dir / "d");
       ReadOnlyFolderWith(dir / "d", Pattern(1000, 4), scene);
       scene.output = "d/out";
       scene.run.file_size_limit = 100 * 1024;
       return std::string();
     },
     "File too large"},
    // A tmpfs of 1 MiB, 600 KiB of it taken, in a mount namespace of the
    // run's own: tmpfs allocates ahead, and refuses.
    {"FullTmpfs",
     [](const ScratchDir& dir, RoomScene& scene) {
       if (!IsRoot() || !Shell("command -v unshare setpriv >/dev/null")) {
         return std::string("a private tmpfs needs root, unshare and setpriv");
       }
       fs::create_directory(dir / "disk");
       WriteBytes(dir / "old", Pattern(1000, 4));
       scene.output = "disk/out";
       scene.written = dir / "after";
       scene.run.binary_for_nobody = true;
       scene.run.args.clear();
       scene.run.wrapper = {"unshare",
                            "-m",
                            "--propagation",
                            "private",
                            "sh",
                            "-c",
                            "mount -t tmpfs -o size=1M tmpfs disk && cp old disk/out && chown 65534:65534 "
                            "disk/out && head -c 600K /dev/zero > disk/filler && chmod 555 disk && "
                            "setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\" in disk/out; "
                            "status=$?; cp disk/out after; exit $status",
                            "sh"};
       return std::string();
     },
     "No space left on device"},
    // Copy-on-write: an overwrite takes new blocks, which an allocation
    // ahead does not hold. The old output is a whole image already.
    {"NearlyFullBtrfs",
     [](const ScratchDir& /*dir*/, RoomScene& scene) {
       if (std::string missing = OnMedium(Btrfs, scene); !missing.empty()) {
         return missing;
       }
       const fs::path folder = scene.medium->dir() / "d";
       fs::create_directory(folder);
       ReadOnlyFolderWith(folder, Pattern(ImageSize, 4), scene);
       scene.output = (folder / "out").string();
       return Quiet(NearlyFull(scene.medium->dir())) ? std::string() : std::string("cannot fill Btrfs");
     },
     "No space left on device"},
    // A Btrfs quota group that holds the old file but not a second copy of
    // its blocks.
    {"BtrfsQuota",
     [](const ScratchDir& /*dir*/, RoomScene& scene) {
       if (std::string missing = OnMedium(Btrfs, scene); !missing.empty()) {
         return missing;
       }
       const fs::path folder = scene.medium->dir() / "sub";
       if (!Quiet("btrfs quota enable " + Quoted(scene.medium->dir()) + " && btrfs subvolume create " +
                  Quoted(folder) + " && btrfs qgroup limit 800K " + Quoted(folder))) {
         return std::string("btrfs quotas cannot be set here");
       }
       ReadOnlyFolderWith(folder, Pattern(ImageSize, 4), scene);
       scene.output = (folder / "out").string();
       return Quiet("sync") ? std::string() : std::string("sync failed");
     },
     nullptr},
    // ntfs-3g allocates nothing ahead; a file of it mounted over the output
    // cannot be renamed over.
    {"NearlyFullNtfsMountedOver",
     [](const ScratchDir& dir, RoomScene& scene) {
       if (std::string missing = OnMedium(Ntfs, scene); !missing.empty()) {
         return missing;
       }
       if (!Shell("command -v unshare >/dev/null")) {
         return std::string("bind mounts need unshare");
       }
       scene.written = scene.medium->dir() / "host.bin";
       WriteBytes(scene.written, Pattern(1000, 4));
       WriteBytes(dir / "out", Pattern(10, 1));
       scene.run.wrapper = {"unshare",
                            "-m",
                            "--propagation",
                            "private",
                            "sh",
                            "-c",
                            "mount --bind " + Quoted(scene.written) + " out && exec \"$@\"",
                            "sh"};
       return Quiet(NearlyFull(scene.medium->dir())) ? std::string() : std::string("cannot fill NTFS");
     },
     "No space left on device"},
    // The first write into the old file fails (EIO, through strace): nothing
    // changed, and the message does not say otherwise.
    {"FirstWriteFails",
     [](const ScratchDir& dir, RoomScene& scene) {
       if (!Shell("command -v strace >/dev/null")) {
         return std::string("strace is missing");
       }
       fs::create_directory(dir / "d");
       ReadOnlyFolderWith(dir / "d", Pattern(1000, 4), scene);
       scene.output = "d/out";
       scene.run.wrapper =
           Strace({"-P", (dir / "d" / "out").string(), "-e", "inject=write:error=EIO:when=1"});
       return std::string();
     },
     "Input/output error"},
};

void PrintTo(const RoomCase& row, std::ostream* out) { *out << row.name; }

class Room : public ::testing::TestWithParam<RoomCase> {};

TEST_P(Room, RefusedBeforeAByteChangesOrSaid) {
  const RoomCase& row = GetParam();
  const ScratchDir dir;
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  const Bytes input = Pattern(3000);
  WriteBytes(dir / "in", input, 0644);
  RoomScene scene;
  scene.run = RunIn(dir.path(), {});
  if (const std::string missing = row.set_up(dir, scene); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  if (scene.run.args.empty() && !scene.run.binary_for_nobody) {
    scene.run.args = {(dir / "in").string(), scene.output};
  }
  const Bytes old = fs::exists(scene.written) ? ReadBytes(scene.written) : ReadBytes(dir / "old");

  const Outcome outcome = RunTool(scene.run);

  EXPECT_EQ(outcome.exit_code, 1) << outcome.err;
  const std::string head = "pairswap: " + scene.output + ": ";
  if (row.reason != nullptr) {
    EXPECT_EQ(outcome.err, head + row.reason + "\n");
    EXPECT_EQ(ReadBytes(scene.written), old);
  } else if (ReadBytes(scene.written) != old) {
    EXPECT_EQ(outcome.err, head + "Disk quota exceeded; the output is now incomplete\n");
  } else {
    EXPECT_TRUE(outcome.err.starts_with(head)) << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Room, ::testing::ValuesIn(RoomCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
