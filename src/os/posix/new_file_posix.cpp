// The new file of a replacement on POSIX: made, named, put in place or
// removed, as its state says (posix.hpp draws the states).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "os/fresh_name.hpp"
#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// The time and where this process's stack lies (which differs from process
// to process): no system call is needed for either.
std::uint64_t NameSeed() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^
         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now)) << 16;
}

// A new output is made with the mode every new file gets: 0666 less the
// umask, or what the folder's default ACL says. The replacement of an
// existing one starts private and gets the old file's mode later.
mode_t NewMode(const Found& found) { return found.kind == OutputKind::Regular ? 0600 : 0666; }

}  // namespace

Status NewFile::Make(const Found& found, Naming naming) {
  folder_ = &found.folder;
  if (naming == Naming::Unnamed) {
    const Status made = MakeUnnamedFile(found.folder, NewMode(found), file_);
    state_ = made.ok() ? State::Unnamed : State::None;
    return made;
  }
  const Status made = WithFreshName(NameSeed(), name_, [&](const std::string& name) {
    file_ = File(openat(Fd(found.folder), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                        NewMode(found)));
    return file_.open() ? Fine() : LastError();
  });
  state_ = made.ok() ? State::Named : State::None;
  return made;
}

Status NewFile::Name() {
  const Status named = WithFreshName(NameSeed(), name_, [&](const std::string& name) {
    return LinkUnnamedFile(file_, *folder_, name) ? Fine() : LastError();
  });
  if (named.ok()) {
    state_ = State::Named;
  }
  return named;
}

Status NewFile::LinkAs(const std::string& name) {
  if (!LinkUnnamedFile(file_, *folder_, name)) {
    return LastError();
  }
  name_ = name;
  state_ = State::InPlace;
  return Fine();
}

Status NewFile::RenameOver(const std::string& name) {
  const int folder = Fd(*folder_);
  if (renameat(folder, name_.c_str(), folder, name.c_str()) != 0) {
    return LastError();
  }
  name_ = name;
  state_ = State::InPlace;
  return Fine();
}

Status NewFile::TakeBack() {
  if (unlinkat(Fd(*folder_), name_.c_str(), 0) != 0) {
    return LastError();
  }
  state_ = State::Discarded;
  return Fine();
}

// What is closed here is thrown away: how its close went does not matter.
// A name already gone leaves nothing behind.
Status NewFile::Discard() {
  if (state_ == State::InPlace || state_ == State::Discarded) {
    return Fine();
  }
  (void)file_.Close();
  if (state_ == State::Named && unlinkat(Fd(*folder_), name_.c_str(), 0) != 0 && errno != ENOENT) {
    return LastError();
  }
  state_ = State::Discarded;
  return Fine();
}

}  // namespace pairswap::posix
