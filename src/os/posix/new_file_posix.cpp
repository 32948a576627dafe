// The new file of a replacement on POSIX: made, named, put in place or
// removed, as its state says (posix.hpp draws the states).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

mode_t ModeFor(FirstAccess access) { return access == FirstAccess::OwnerOnly ? 0600 : 0666; }

}  // namespace

NewFile::NewFile() : fresh_(NameSeed()) {}

Status NewFile::Make(const Found& found, Naming naming, FirstAccess access) {
  if (state_ != State::None) {
    OutOfOrder();
  }
  folder_ = &found.folder;
  if (naming == Naming::Unnamed) {
    const Status made = MakeUnnamedFile(found.folder, ModeFor(access), file_);
    state_ = made.ok() ? State::Unnamed : State::None;
    return made;
  }
  std::string name = fresh_.Next();
  file_ = File(openat(Fd(found.folder), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                      ModeFor(access)));
  if (!file_.open()) {
    return LastError();
  }
  name_ = std::move(name);
  state_ = State::Named;
  return Fine();
}

Status NewFile::Name() {
  if (state_ != State::Unnamed) {
    OutOfOrder();
  }
  std::string name = fresh_.Next();
  if (!LinkUnnamedFile(file_, *folder_, name)) {
    return LastError();
  }
  name_ = std::move(name);
  state_ = State::Named;
  return Fine();
}

Status NewFile::LinkAsOutput(const std::string& name) {
  if (state_ != State::Unnamed) {
    OutOfOrder();
  }
  if (!LinkUnnamedFile(file_, *folder_, name)) {
    return LastError();
  }
  state_ = State::InPlace;
  return Fine();
}

Status NewFile::PutInPlace(const std::string& name, Replacing /*how*/) {
  if (state_ != State::Named) {
    OutOfOrder();
  }
  const int folder = Fd(*folder_);
  if (renameat(folder, name_.c_str(), folder, name.c_str()) != 0) {
    return LastError();
  }
  name_.clear();
  state_ = State::InPlace;
  return Fine();
}

Status NewFile::TakeBack(const std::string& name) {
  if (state_ != State::InPlace) {
    OutOfOrder();
  }
  if (unlinkat(Fd(*folder_), name.c_str(), 0) != 0) {
    return LastError();
  }
  state_ = State::Discarded;
  return Fine();
}

// What is closed here is thrown away: how its close went does not matter.
Discarded NewFile::Discard() {
  switch (state_) {
    case State::Unnamed:
      (void)file_.Close();
      state_ = State::Discarded;
      return Discarded::NothingLeft;
    case State::Named:
      (void)file_.Close();
      state_ = State::NameLeft;
      return Discarded::NameLeft;
    case State::NameLeft:
      return Discarded::NameLeft;
    case State::None:
    case State::InPlace:
    case State::Discarded:
      break;
  }
  return Discarded::NothingLeft;
}

// A name already gone (ENOENT) has gone as asked: that is the one answer
// taken as done here.
Status NewFile::RemoveName() {
  if (state_ != State::NameLeft) {
    OutOfOrder();
  }
  if (unlinkat(Fd(*folder_), name_.c_str(), 0) != 0 && errno != ENOENT) {
    return LastError();
  }
  name_.clear();
  state_ = State::Discarded;
  return Fine();
}

}  // namespace pairswap::posix
