#include "support/mount.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pairswap::testing {

namespace {

std::string Replaced(std::string text, const std::string& word, const std::string& by) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
  return text;
}

std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    if (fgets(chunk, sizeof chunk, pipe) != nullptr) {
      line = chunk;
    }
    pclose(pipe);
  }
  while (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

std::string Quoted(const std::filesystem::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

}  // namespace

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

MountedImage::MountedImage(const Medium& medium) {
  const std::string make = medium.make;
  const std::string mount = medium.mount;
  const std::string tools[] = {make.substr(0, make.find(' ')), mount.substr(0, mount.find(' ')), "losetup"};
  if (geteuid() != 0) {
    missing_ = "mounting needs root";
  } else if (access("/dev/fuse", R_OK | W_OK) != 0) {
    missing_ = "no /dev/fuse";
  } else if (access("/dev/loop-control", R_OK | W_OK) != 0) {
    missing_ = "no loop devices";
  }
  for (const auto& tool : tools) {
    if (missing_.empty() && !Shell("command -v " + tool + " >/dev/null")) {
      missing_ = tool + " is missing";
    }
  }
  if (!missing_.empty()) {
    return;
  }
  std::filesystem::permissions(scratch_.path(), static_cast<std::filesystem::perms>(0755));
  const auto image = scratch_ / "image";
  std::filesystem::create_directory(dir());
  if (!Shell(std::string("truncate -s ") + medium.size + " " + Quoted(image) + " && " +
             Replaced(make, "IMAGE", Quoted(image)) + " >/dev/null 2>&1")) {
    throw std::runtime_error(std::string("cannot make ") + medium.name);
  }
  device_ = FirstLineOf("losetup -f --show " + Quoted(image));
  if (device_.empty()) {
    throw std::runtime_error("no free loop device");
  }
  if (!Shell(Replaced(Replaced(mount, "DEVICE", device_), "DIR", Quoted(dir())) + " >/dev/null 2>&1")) {
    throw std::runtime_error(std::string("cannot mount ") + medium.name);
  }
  mounted_ = true;
}

MountedImage::~MountedImage() {
  if (mounted_) {
    Shell("umount " + Quoted(dir()) + " || umount -l " + Quoted(dir()));
  }
  if (!device_.empty()) {
    Shell("losetup -d " + device_ + " 2>/dev/null");
  }
}

}  // namespace pairswap::testing
