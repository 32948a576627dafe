// Finding the output on Windows. It is opened for no access at all, so that
// another program's hold on it does not stop the look; a read-only
// attribute is reported as an obstacle, for the save to refuse. A pipe or a
// console is written where it stands and passes the image on; any other
// device is storage. Every later step names the output by its full path.
#include <initializer_list>

#include "os/windows/long_path_windows.hpp"
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// A character device is a console where it says its console mode, which
// it tells only a handle that may read.
bool IsConsole(const std::wstring& path) {
  const File look = Own(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  DWORD mode = 0;
  return look.open() && GetConsoleMode(Native(look), &mode) != 0;
}

// A named pipe of this machine (\\.\pipe\NAME): every open of one is a
// connection, which its server may take for the one reader it serves, so it
// is opened once, for writing, and not looked at first.
bool NamesAPipe(const std::wstring& full) {
  for (const wchar_t* prefix : {L"\\\\.\\pipe\\", L"\\\\?\\pipe\\"}) {
    const int size = static_cast<int>(wcslen(prefix));
    if (full.size() > static_cast<std::size_t>(size) &&
        CompareStringOrdinal(full.c_str(), size, prefix, size, TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

Status OpenDevice(Found& found) {
  found.stream = Own(CreateFileW(found.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return found.stream.open() ? Fine() : LastError();
}

// What the existing output is, from one look at it: a directory is refused,
// a pipe, console or other device is written as it is, and a regular file's
// attributes are kept.
Status LookAt(const File& probe, Found& found) {
  SetLastError(NO_ERROR);
  if (const DWORD type = GetFileType(Native(probe)); type != FILE_TYPE_DISK) {
    const bool passes_on = type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && IsConsole(found.path));
    found.kind = passes_on ? OutputKind::Pipe : OutputKind::Storage;
    return type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR ? LastError() : Fine();
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandle(Native(probe), &data) == 0) {
    return LastError();
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return DirectoryError();
  }
  found.kind = OutputKind::Regular;
  found.attributes = data.dwFileAttributes;
  return Fine();
}

// The name the file really has: a short 8.3 name or another letter case
// typed for it must not become its name.
void UseRealName(const File& file, std::wstring& path) {
  std::wstring real(path.size() + 64, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(Native(file), real.data(), static_cast<DWORD>(real.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return;  // not known here (some network shares): the path as given
    }
    if (length < real.size()) {
      real.resize(length);
      path = real;
      return;
    }
    real.resize(length + 1);
  }
}

}  // namespace

Status FindOutput(const wchar_t* path, Found& found) {
  if (Status made = FullPath(path, found.path); !made.ok()) {
    return made;
  }
  if (NamesAStream(found.path)) {
    return Failed(Failure::Other, messages::NamesAStream);
  }
  if (NamesAPipe(found.path)) {
    found.kind = OutputKind::Pipe;
    return OpenDevice(found);
  }
  File probe = Own(CreateFileW(found.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe.open()) {
    const Status missing = LastError();
    return missing.is(Failure::Missing) ? Fine() : missing;  // a missing name is a new output
  }
  const Status looked = LookAt(probe, found);
  if (looked.ok() && found.kind == OutputKind::Regular) {
    UseRealName(probe, found.path);
  }
  if (Status closed = probe.Close(); !looked.ok() || !closed.ok()) {
    return looked.ok() ? closed : looked;
  }
  if (found.kind != OutputKind::Regular) {
    return OpenDevice(found);
  }
  if ((found.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    found.obstacle = {Obstacle::ReadOnly, FromCode(ERROR_ACCESS_DENIED)};
  }
  return Fine();
}

}  // namespace pairswap::windows
