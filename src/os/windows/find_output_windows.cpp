// Finding the output on Windows. It is opened for no access at all, so that
// another program's hold on it does not stop the look; a read-only
// attribute, or a path that names a stream of a file (not opened at all), is
// reported as an obstacle, for the save to refuse. A pipe or a
// console is written where it stands and passes the image on; any other
// device is storage. Every later step names the output by its full path.
// Links are followed as CreateFileW follows them; a symbolic link whose
// target is missing is followed here, hop by hop, so that the new output is
// made at its target and the link stays, as on POSIX.
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "os/windows/long_path_windows.hpp"
#include "os/windows/windows.hpp"

#include <winioctl.h>

namespace pairswap::windows {

namespace {

// As many reparse points as Windows follows in one path (63): one more is
// refused as Windows refuses it (ERROR_CANT_RESOLVE_FILENAME).
bool TooManyLinks(int followed) { return followed >= 63; }

// A name that is not there (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND while
// finding): a new output, or no link to read.
bool NamesNothing(const Status& looked) { return looked.is(Failure::Missing); }

// A name that is no symbolic link where links are followed
// (ERROR_NOT_A_REPARSE_POINT): as it was found.
bool NotALink(const Status& read) { return read.code == ERROR_NOT_A_REPARSE_POINT; }

// A symbolic link's reparse data, as FSCTL_GET_REPARSE_POINT gives it
// (REPARSE_DATA_BUFFER's SymbolicLinkReparseBuffer, which MinGW's user-mode
// headers lack): offsets and lengths in bytes into `path`.
struct SymbolicLinkData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
};
constexpr std::size_t LinkPathsAt = sizeof(SymbolicLinkData);

// What the symbolic link at `link` (a full path) points to, as a full path:
// a relative target from the link's folder. Empty where `link` names no
// symbolic link (nothing, or another kind of reparse point).
Status ReadLinkTarget(const std::wstring& link, std::wstring& target) {
  target.clear();
  const File opened =
      Own(CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.open()) {
    const Status failed = LastError();
    return NamesNothing(failed) ? Fine() : failed;
  }
  std::vector<std::uint8_t> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (DeviceIoControl(Native(opened), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                      static_cast<DWORD>(data.size()), &got, nullptr) == 0) {
    const Status failed = LastError();
    return NotALink(failed) ? Fine() : failed;
  }
  SymbolicLinkData head{};
  if (got < LinkPathsAt) {
    return Fine();
  }
  std::memcpy(&head, data.data(), sizeof head);
  if (head.tag != IO_REPARSE_TAG_SYMLINK ||
      LinkPathsAt + head.substitute_offset + head.substitute_length > got) {
    return Fine();
  }
  std::wstring name(head.substitute_length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data.data() + LinkPathsAt + head.substitute_offset, head.substitute_length);
  return FullPath(LinkTargetPath(link, name, (head.flags & SYMLINK_FLAG_RELATIVE) != 0).c_str(), target);
}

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
void UseRealNameWhereTold(const File& file, std::wstring& path) {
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

// The output at `found.path`, opened for no access, following links; where
// the name or a link's target is missing, not opened, and `found.path` is
// where the new output goes. A failure about a link's target names it.
Status OpenProbe(Found& found, File& probe, std::wstring& target) {
  for (int links = 0;; ++links) {
    probe = Own(CreateFileW(found.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe.open()) {
      return Fine();
    }
    const Status looked = LastError();
    std::wstring next;
    Status read = NamesNothing(looked) ? ReadLinkTarget(found.path, next) : looked;
    // No such name: a new output, made here; where a link led here, a
    // missing folder is said, with the target, as on POSIX.
    if (read.ok() && next.empty() && links > 0 && looked.code == ERROR_PATH_NOT_FOUND) {
      read = looked;
    }
    if (!read.ok() || next.empty()) {
      if (!read.ok() && links > 0) {
        target = found.path;
      }
      return read;
    }
    if (TooManyLinks(links)) {
      return FromCode(ERROR_CANT_RESOLVE_FILENAME);
    }
    found.path = std::move(next);
  }
}

}  // namespace

Status FindOutput(const wchar_t* path, Found& found, std::wstring& target) {
  if (Status made = FullPath(path, found.path); !made.ok()) {
    return made;
  }
  if (NamesAStream(found.path)) {
    found.obstacle = {Obstacle::NamedStream, Fine()};
    return Fine();
  }
  if (NamesAPipe(found.path)) {
    found.kind = OutputKind::Pipe;
    return OpenDevice(found);
  }
  File probe;
  if (Status opened = OpenProbe(found, probe, target); !opened.ok() || !probe.open()) {
    return opened;  // a missing name is a new output
  }
  const Status looked = LookAt(probe, found);
  if (looked.ok() && found.kind == OutputKind::Regular) {
    UseRealNameWhereTold(probe, found.path);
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
