// What the new file takes over from the old one on POSIX: owner and group,
// extended attributes, and the permission bits.
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

namespace {

// The old file's owner and group are asked for also where the new file may
// have them already: an ordinary user may give its own file its own ids and
// a group it belongs to, and only a privileged user may give a file away.
// Refused, the new file's ids are looked up (a file system that refuses
// every change of owner may give both files the same).
Status KeepOwner(const struct stat& old, const File& made, bool& matches) {
  if (fchown(Fd(made), old.st_uid, old.st_gid) == 0) {
    return Fine();
  }
  const Status refused = LastErrorAt(Call::ChangeOwner);
  struct stat now {};
  matches = fstat(Fd(made), &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
  return refused;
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

// Each part is tried and reported, with whether the new file has the old
// one's all the same where it failed; the save decides what a missing one
// means.
Identity PosixNewFile::SystemGiveOldIdentity(CarriedAttributes carried) {
  Identity given;
  given.owner = KeepOwner(found_.old_info, file_, given.owner_matches);
  CopyExtendedAttributes(found_.old, file_, carried, given);
  given.mode = KeepMode(found_.old_info, file_, given.mode_matches);
  return given;
}

}  // namespace pairswap::posix
