// A real file system on a loop image, mounted through FUSE the way a desktop
// mounts a stick: owned by root, open to other users (allow_other). It lives
// in a scratch directory of its own and is unmounted and detached again when
// the object goes, also when a test fails.
#pragma once

#include <filesystem>
#include <string>

#include "support/scratch.hpp"

namespace pairswap::testing {

struct Medium {
  const char* name;
  const char* make;          // makes the file system on the image: IMAGE is replaced
  const char* mount;         // mounts DEVICE on DIR
  const char* size = "64M";  // of the image, as truncate -s takes it
};

class MountedImage {
 public:
  explicit MountedImage(const Medium& medium);
  ~MountedImage();
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  // Why the medium could not be mounted here (no root, no FUSE, no loop
  // devices, a tool missing); empty when it is mounted.
  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] std::filesystem::path dir() const { return scratch_ / "mnt"; }

 private:
  ScratchDir scratch_;
  std::string device_;
  bool mounted_ = false;
  std::string missing_;
};

// Runs a shell command; true when it exits with status 0.
bool Shell(const std::string& command);

}  // namespace pairswap::testing
