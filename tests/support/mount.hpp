// A real file system on a loop image, mounted through FUSE the way a desktop
// mounts a stick: owned by root, open to other users (allow_other). It lives
// in a scratch directory of its own and is unmounted and detached again when
// the object goes, also when a test fails.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace pairswap::testing {

struct Medium {
  const char* name;
  const char* make;          // makes the file system on the image: IMAGE is replaced; "": no image
  const char* mount;         // mounts DEVICE on DIR; through FUSE unless it is a `mount` command
  const char* size = "64M";  // of the image, as truncate -s takes it
};

// A medium as a test's parameter is shown by its name.
inline void PrintTo(const Medium& medium, std::ostream* out) { *out << medium.name; }

// Sticks and cards, through FUSE as a desktop mounts them.
inline const Medium Fat32{"FAT32", "mkfs.vfat -F 32 IMAGE", "fusefat -o rw+ -o allow_other DEVICE DIR"};
inline const Medium ExFat{"exFAT", "mkfs.exfat IMAGE", "mount.exfat-fuse -o allow_other DEVICE DIR"};
inline const Medium Ntfs{"NTFS", "mkntfs -F -Q IMAGE", "ntfs-3g -o allow_other DEVICE DIR"};
// Disks, through the kernel's own drivers.
inline const Medium Ext4{"ext4", "mkfs.ext4 -q IMAGE", "mount DEVICE DIR"};
inline const Medium Xfs{"XFS", "mkfs.xfs -q IMAGE", "mount DEVICE DIR", "320M"};  // its smallest
inline const Medium Btrfs{"Btrfs", "mkfs.btrfs -q IMAGE", "mount DEVICE DIR", "128M"};
inline const Medium Tmpfs{"tmpfs", "", "mount -t tmpfs -o size=16M tmpfs DIR"};

class MountedImage {
 public:
  explicit MountedImage(const Medium& medium);
  ~MountedImage();
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  // Why the medium could not be mounted here (no root, no FUSE or loop
  // devices where it needs them, a tool missing); empty when it is mounted.
  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] std::filesystem::path dir() const { return scratch_ / "mnt"; }

 private:
  ScratchDir scratch_;
  std::string device_;
  bool mounted_ = false;
  std::string missing_;
};

// A loop device over a file (in a scratch directory), detached again when
// the object goes, also when a test fails.
class LoopDevice {
 public:
  explicit LoopDevice(const std::filesystem::path& backing);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Why no loop device can be attached here (no root, no loop devices,
  // losetup missing); empty when it is attached.
  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string missing_;
  std::string path_;
};

// Runs the tests that `filter` (a --gtest_filter) matches again, in a child
// of this test process, with their scratch folders in `dir`: each of them
// must pass, none may skip, and a test of each of `suites` must have run (a
// filter that matches nothing passes with "0 tests").
void ExpectTestsPassIn(const std::filesystem::path& dir, const std::string& filter,
                       const std::vector<std::string>& suites);

// Runs a shell command; true when it exits with status 0.
bool Shell(const std::string& command);
// The same, with its output and errors discarded.
bool Quiet(const std::string& command);
// A path in single quotes, for a shell command.
std::string Quoted(const std::filesystem::path& path);

}  // namespace pairswap::testing
