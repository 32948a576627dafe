// What the new file takes over from the old one on POSIX: owner and group,
// extended attributes, and the permission bits.
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// Only a privileged user may give a file away: for anyone else, another
// owner's file cannot be replaced, and the save decides what then.
Status KeepOwner(const struct stat& old, const File& made) {
  struct stat now {};
  if (fstat(Fd(made), &now) != 0) {
    return LastError();
  }
  const bool same_owner = now.st_uid == old.st_uid;
  if (same_owner && now.st_gid == old.st_gid) {
    return Fine();
  }
  const uid_t owner = same_owner ? static_cast<uid_t>(-1) : old.st_uid;
  return fchown(Fd(made), owner, old.st_gid) == 0 ? Fine() : LastErrorAt(Call::ChangeOwner);
}

// Refused, the new file's mode is looked up again: a medium that stores no
// permission bits shows the mount's for every file (FAT and exFAT through
// FUSE say ENOSYS; the kernel's vfat and exfat say EPERM, and keep no mode
// of a file's own at all).
Status KeepMode(const struct stat& old, const File& made, bool& matches) {
  if (fchmod(Fd(made), old.st_mode & 07777) == 0) {
    return Fine();
  }
  const Status refused = LastErrorAt(Call::ChangeMode);
  struct stat now {};
  matches =
      KeepsNoModes(made) || (fstat(Fd(made), &now) == 0 && (now.st_mode & 07777) == (old.st_mode & 07777));
  return refused;
}

}  // namespace

// Each part is tried and reported; the save decides what a missing one
// means.
Identity PosixNewFile::SystemGiveOldIdentity(CarriedAttributes carried) {
  Identity given;
  given.owner = KeepOwner(found_.old_info, file_);
  CopyExtendedAttributes(found_.old, file_, carried, given);
  given.mode = KeepMode(found_.old_info, file_, given.mode_matches);
  return given;
}

}  // namespace pairswap::posix
