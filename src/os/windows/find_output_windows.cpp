// Finding the output on Windows. It is opened for no access at all, so that
// another program's hold on it does not stop the look; a read-only file is
// refused like a read-only file on POSIX. Every later step names it by its
// full path.
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

Status OpenDevice(Found& found) {
  found.stream = Own(CreateFileW(found.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return found.stream.open() ? Fine() : LastError();
}

}  // namespace

Status FindOutput(const wchar_t* path, Found& found) {
  if (Status made = FullPath(path, found.path); !made.ok()) {
    return made;
  }
  File probe = Own(CreateFileW(found.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe.open()) {
    const Status missing = LastError();
    return missing.is(Failure::Missing) ? Fine() : missing;  // a missing name is a new output
  }
  FileInfo info;
  const Status inspected = Inspect(probe, info);
  BY_HANDLE_FILE_INFORMATION data{};
  if (inspected.ok() && info.kind == FileKind::Regular &&
      GetFileInformationByHandle(Native(probe), &data) == 0) {
    return LastError();
  }
  if (Status closed = probe.Close(); !inspected.ok() || !closed.ok()) {
    return inspected.ok() ? closed : inspected;
  }
  switch (info.kind) {
    case FileKind::Directory:
      return DirectoryError();
    case FileKind::Stream:
      found.kind = OutputKind::Stream;
      return OpenDevice(found);
    case FileKind::Regular:
      break;
  }
  found.kind = OutputKind::Regular;
  found.attributes = data.dwFileAttributes;
  return (found.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? FromCode(ERROR_ACCESS_DENIED) : Fine();
}

}  // namespace pairswap::windows
