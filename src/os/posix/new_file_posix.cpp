// The new file of a replacement on POSIX: made, named, put in place or
// removed, one system call each.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

mode_t ModeFor(FirstAccess access) { return access == FirstAccess::OwnerOnly ? 0600 : 0666; }

}  // namespace

Status PosixNewFile::Make(const Found& found, FreshNames& fresh, Naming naming, FirstAccess access,
                          std::unique_ptr<NewFile>& made) {
  File file;
  std::string name;
  if (naming == Naming::Unnamed) {
    if (Status unnamed = MakeUnnamedFile(found.folder, ModeFor(access), file); !unnamed.ok()) {
      return unnamed;
    }
  } else {
    name = fresh.Next();
    file = File(openat(Fd(found.folder), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                       ModeFor(access)));
    if (!file.open()) {
      return LastErrorAt(Call::Create);
    }
  }
  made = std::make_unique<PosixNewFile>(found, fresh, std::move(file), std::move(name));
  return Fine();
}

PosixNewFile::PosixNewFile(const Found& found, FreshNames& fresh, File file, std::string name)
    : NewFile(name.empty() ? State::Unnamed : State::Named),
      found_(found),
      fresh_(fresh),
      file_(std::move(file)),
      name_(std::move(name)) {}

Path PosixNewFile::Where() const {
  if (name_.empty() || found_.folder_path == ".") {
    return name_;
  }
  return found_.folder_path.ends_with('/') ? found_.folder_path + name_ : found_.folder_path + '/' + name_;
}

Status PosixNewFile::SystemName() {
  std::string name = fresh_.Next();
  if (!LinkUnnamedFile(file_, found_.folder, name)) {
    return LastError();
  }
  name_ = std::move(name);
  return Fine();
}

Status PosixNewFile::SystemLinkAsOutput() {
  return LinkUnnamedFile(file_, found_.folder, found_.name) ? Fine() : LastError();
}

// One rename; readers of the old file keep it either way.
Status PosixNewFile::SystemPutInPlace(Replacing /*how*/) {
  const int folder = Fd(found_.folder);
  if (renameat(folder, name_.c_str(), folder, found_.name.c_str()) != 0) {
    return LastErrorAt(Call::Rename);
  }
  name_.clear();
  return Fine();
}

// Nothing written through it is kept: how its close goes does not matter.
Status PosixNewFile::SystemTakeBack() {
  if (unlinkat(Fd(found_.folder), found_.name.c_str(), 0) != 0) {
    return LastErrorAt(Call::Remove);
  }
  CloseThrownAway(file_);
  return Fine();
}

// What is closed here is thrown away: how its close went does not matter.
Discarded PosixNewFile::SystemDiscard() {
  CloseThrownAway(file_);
  return name_.empty() ? Discarded::NothingLeft : Discarded::NameLeft;
}

namespace {

// A name already gone where the step is to remove it (ENOENT): what was
// asked is done.
Status AlreadyGone(const Status& removed) { return removed.code == ENOENT ? Fine() : removed; }

}  // namespace

Status PosixNewFile::SystemRemoveName() {
  if (unlinkat(Fd(found_.folder), name_.c_str(), 0) != 0) {
    if (Status removed = AlreadyGone(LastErrorAt(Call::Remove)); !removed.ok()) {
      return removed;
    }
  }
  name_.clear();
  return Fine();
}

}  // namespace pairswap::posix
