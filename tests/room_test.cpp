// Room for the whole image, sure before a byte of an output written in place
// changes: a file-size limit, a full tmpfs, a nearly full Btrfs or NTFS, a
// Btrfs quota; where the write may still stop part-way, the message says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "image/image.hpp"
#include "support/mount.hpp"
#include "support/private_mounts.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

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
  // show, which may stop the write part-way: the manual promises that the
  // message then ends "the output is now incomplete", and that one before a
  // byte changed says nothing of the kind.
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

// On a fresh Btrfs, the folder `sub` made by `make` (given the file
// system's top and the folder), an ordinary user's file as large as an image
// in it, read-only, and then the room taken by `squeeze`. Gives why it
// cannot be staged here, or "".
std::string OldImageOnBtrfs(RoomScene& scene,
                            const std::function<bool(const fs::path&, const fs::path&)>& make,
                            const std::function<bool(const fs::path&)>& squeeze) {
  if (std::string missing = OnMedium(Btrfs, scene); !missing.empty()) {
    return missing;
  }
  const fs::path top = scene.medium->dir();
  if (!make(top, top / "sub")) {
    return "the folder cannot be made on Btrfs here";
  }
  ReadOnlyFolderWith(top / "sub", Pattern(ImageSize, 4), scene);
  scene.output = (top / "sub" / "out").string();
  return squeeze(top) ? "" : "the room on Btrfs cannot be taken here";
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
       if (std::string missing = PrivateMountsMissing("setpriv"); !missing.empty()) {
         return missing;
       }
       fs::create_directory(dir / "disk");
       WriteBytes(dir / "old", Pattern(1000, 4));
       scene.output = "disk/out";
       scene.written = dir / "after";
       scene.run.binary_for_nobody = true;
       scene.run.args.clear();
       scene.run.wrapper = InPrivateMounts(
           "mount -t tmpfs -o size=1M tmpfs disk && cp old disk/out && chown 65534:65534 "
           "disk/out && head -c 600K /dev/zero > disk/filler && chmod 555 disk && "
           "setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\" in disk/out; "
           "status=$?; cp disk/out after; exit $status");
       return std::string();
     },
     "No space left on device"},
    // Copy-on-write: an overwrite takes new blocks, which an allocation
    // ahead does not hold.
    {"NearlyFullBtrfs",
     [](const ScratchDir& /*dir*/, RoomScene& scene) {
       return OldImageOnBtrfs(
           scene,
           [](const fs::path& /*top*/, const fs::path& folder) {
             fs::create_directory(folder);
             return true;
           },
           [](const fs::path& top) { return Quiet(NearlyFull(top)); });
     },
     "No space left on device"},
    // A Btrfs quota group that holds the old file but not a second copy of
    // its blocks.
    {"BtrfsQuota",
     [](const ScratchDir& /*dir*/, RoomScene& scene) {
       return OldImageOnBtrfs(
           scene,
           [](const fs::path& top, const fs::path& folder) {
             return Quiet("btrfs quota enable " + Quoted(top) + " && btrfs subvolume create " +
                          Quoted(folder) + " && btrfs qgroup limit 800K " + Quoted(folder));
           },
           [](const fs::path& /*top*/) { return Quiet("sync"); });
     },
     nullptr},
    // ntfs-3g allocates nothing ahead; a file of it mounted over the output
    // cannot be renamed over.
    {"NearlyFullNtfsMountedOver",
     [](const ScratchDir& dir, RoomScene& scene) {
       if (std::string missing = OnMedium(Ntfs, scene); !missing.empty()) {
         return missing;
       }
       if (std::string missing = PrivateMountsMissing(); !missing.empty()) {
         return missing;
       }
       scene.written = scene.medium->dir() / "host.bin";
       WriteBytes(scene.written, Pattern(1000, 4));
       WriteBytes(dir / "out", Pattern(10, 1));
       scene.run.wrapper = InPrivateMounts("mount --bind " + Quoted(scene.written) + " out && exec \"$@\"");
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
    EXPECT_EQ(outcome.err, head + "Disk quota exceeded\n") << "refused before a byte changed, and said so";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Room, ::testing::ValuesIn(RoomCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pairswap::testing
