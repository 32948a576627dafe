/*
 * Drives shell commands to put file systems and loop devices under tests, and to run this test
 * program again inside such a folder. The constructors first look for what the machine lacks and,
 * if anything is missing, record the reason and stop; a command that fails after that throws. The
 * destructors undo what the members record as mounted or attached.
 */
#include "support/mount.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace pairswap::testing {

namespace {

// The search resumes after the inserted text, so a `by` that contains `word` is not replaced
// again, which would never end. "mount DEVICE DIR" with DEVICE replaced by /dev/loop0 gives "mount
// /dev/loop0 DIR".
std::string Replaced(std::string text, const std::string& word, const std::string& by) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
  return text;
}

// Gives at most 255 characters, without the newline. The exit status is not looked at: callers
// take an empty result as failure.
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

}  // namespace

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The braces make the redirection cover the whole of `command`, not just its last part.
bool Quiet(const std::string& command) { return Shell("{ " + command + "; } >/dev/null 2>&1"); }

std::string Quoted(const std::filesystem::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

MountedImage::MountedImage(const Medium& medium) {
  const std::string make = medium.make;
  const std::string mount = medium.mount;
  const bool image_needed = !make.empty();
  // The space matters: "mount.exfat-fuse ..." counts as FUSE, "mount -t tmpfs ..." does not.
  const bool fuse = !mount.starts_with("mount ");
  if (geteuid() != 0) {
    missing_ = "mounting needs root";
  } else if (fuse && access("/dev/fuse", R_OK | W_OK) != 0) {
    missing_ = "no /dev/fuse";
  } else if (image_needed && access("/dev/loop-control", R_OK | W_OK) != 0) {
    missing_ = "no loop devices";
  }
  // The first word of each command is its tool. For tmpfs `make` is empty, so its tool and losetup
  // are empty strings and are passed over.
  for (const std::string& tool : {make.substr(0, make.find(' ')), mount.substr(0, mount.find(' ')),
                                  std::string(image_needed ? "losetup" : "")}) {
    if (missing_.empty() && !tool.empty() && !Shell("command -v " + tool + " >/dev/null")) {
      missing_ = tool + " is missing";
    }
  }
  if (!missing_.empty()) {
    return;
  }
  std::filesystem::permissions(scratch_.path(), static_cast<std::filesystem::perms>(0755));
  std::filesystem::create_directory(dir());
  if (!image_needed) {
    if (!Shell(Replaced(mount, "DIR", Quoted(dir())) + " >/dev/null 2>&1")) {
      throw std::runtime_error(std::string("cannot mount ") + medium.name);
    }
    mounted_ = true;
    return;
  }
  const auto image = scratch_ / "image";
  if (!Shell(std::string("truncate -s ") + medium.size + " " + Quoted(image) + " && " +
             Replaced(make, "IMAGE", Quoted(image)) + " >/dev/null 2>&1")) {
    throw std::runtime_error(std::string("cannot make ") + medium.name);
  }
  device_ = FirstLineOf("losetup -f --show " + Quoted(image));
  if (device_.empty()) {
    throw std::runtime_error("no free loop device");
  }
  // DEVICE goes first, so that a folder path containing that word is left alone.
  if (!Shell(Replaced(Replaced(mount, "DEVICE", device_), "DIR", Quoted(dir())) + " >/dev/null 2>&1")) {
    throw std::runtime_error(std::string("cannot mount ") + medium.name);
  }
  mounted_ = true;
}

// The unmount comes before the detach, and scratch_ is destroyed only after this body. A busy
// mount falls back to a lazy unmount.
MountedImage::~MountedImage() {
  if (mounted_) {
    Shell("umount " + Quoted(dir()) + " || umount -l " + Quoted(dir()));
  }
  if (!device_.empty()) {
    Shell("losetup -d " + device_ + " 2>/dev/null");
  }
}

void ExpectTestsPassIn(const std::filesystem::path& dir, const std::string& filter,
                       const std::vector<std::string>& suites) {
  const ScratchDir logs;
  // The pid is written out because /proc/self would name the shell's own process, not this test
  // program.
  const std::string command = "TMPDIR=" + Quoted(dir) + " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter='" + filter + "' >" + Quoted(logs / "log") + " 2>&1";
  const bool passed = Shell(command);
  const std::string log = Text(logs / "log");
  EXPECT_TRUE(passed) << log;
  EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
  for (const std::string& suite : suites) {
    // GoogleTest ends a suite with a line such as "3 tests from Stops (12 ms total)"; the " ("
    // keeps a longer suite name from matching.
    EXPECT_NE(log.find(" from " + suite + " ("), std::string::npos) << suite << " did not run:\n" << log;
  }
}

LoopDevice::LoopDevice(const std::filesystem::path& backing) {
  if (geteuid() != 0) {
    missing_ = "attaching a loop device needs root";
  } else if (access("/dev/loop-control", R_OK | W_OK) != 0) {
    missing_ = "no loop devices";
  } else if (!Shell("command -v losetup >/dev/null")) {
    missing_ = "losetup is missing";
  }
  if (!missing_.empty()) {
    return;
  }
  path_ = FirstLineOf("losetup -f --show " + Quoted(backing));
  if (path_.empty()) {
    throw std::runtime_error("no free loop device");
  }
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) {
    Shell("losetup -d " + path_);
  }
}

}  // namespace pairswap::testing
