// The save on a plain POSIX system: named new files, folders opened for
// reading, no /proc and no extended attributes. Built on Linux with
// PAIRSWAP_GENERIC_POSIX=ON, so that this road stays tested for other
// systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/posix.hpp"

namespace pairswap::posix {

// A folder the user may not read cannot be opened here; the save is then
// refused, since it could not be made durable.
Status OpenFolder(int base, const std::string& path, File& folder, bool& readable) {
  folder = File(openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  readable = folder.open();
  return readable ? Fine() : LastError();
}

bool IsProcFolder(const File& /*folder*/) { return false; }

bool KeepsEveryName(const File& /*folder*/) { return false; }

int OwnDescriptor(const File& /*folder*/, const std::string& /*name*/) { return -1; }

Status MakeUnnamedFile(const File& /*folder*/, mode_t /*mode*/, File& file) {
  file = File();
  return Fine();
}

bool LinkUnnamedFile(const File& /*file*/, const File& /*folder*/, const std::string& /*name*/) {
  errno = ENOTSUP;
  return false;
}

void CopyExtendedAttributes(const File& /*from*/, const File& /*to*/) {}

Status ReserveSpace(const File& /*file*/, std::uint64_t /*size*/) { return Fine(); }

Status FlushFileSystem(const File& /*file*/) {
  sync();
  return Fine();
}

}  // namespace pairswap::posix
