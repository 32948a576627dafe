// The output on Windows: the looks at it, and the flushes of its folder and
// its volume, each by a handle of its own. What to try again, and what to
// let pass, is the save's.
#include "os/windows/long_path_windows.hpp"
#include "os/windows/windows.hpp"

namespace pairswap::windows {

namespace {

// The device of the volume whose root is `root` (C:\, or a volume mounted
// in a folder): \\.\C:, or the volume's own \\?\Volume{...} name.
Status VolumeDevice(const std::wstring& root, std::wstring& device) {
  const std::wstring plain = root.starts_with(L"\\\\?\\") ? root.substr(4) : root;
  if (plain.size() == 3 && plain[1] == L':' && plain[2] == L'\\') {
    device = L"\\\\.\\" + plain.substr(0, 2);
    return Fine();
  }
  std::wstring name(MAX_PATH, L'\0');
  if (GetVolumeNameForVolumeMountPointW(root.c_str(), name.data(), static_cast<DWORD>(name.size())) == 0) {
    return LastError();
  }
  name.resize(wcslen(name.c_str()));
  if (name.ends_with(L'\\')) {
    name.pop_back();  // with it, the root folder would be opened, not the volume
  }
  device = name;
  return Fine();
}

std::uint64_t NameSeed() {
  return std::uint64_t{GetTickCount()} ^ std::uint64_t{GetCurrentProcessId()} << 32;
}

}  // namespace

WindowsOutput::WindowsOutput(Found found) : found_(std::move(found)), fresh_(NameSeed()) {}

// Opened for deletion and sharing nothing, a file open anywhere else gives a
// sharing violation; a refusal by permission does not.
bool WindowsOutput::OutputOpenElsewhere() {
  File probe = Own(CreateFileW(found_.path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe.open()) {
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseThrownAway(probe);  // opened for nothing, changed nothing
  return false;
}

// Nothing shows that NTFS or FAT under Windows keeps a file flushed before
// its rename whole, or makes a rename durable by the folder's flush: the
// save flushes the file again under its final name. Windows says "access
// denied" for a rename refused by a holder too.
Behaviour WindowsOutput::FileSystemBehaviour() {
  Behaviour behaviour;
  behaviour.unnamed_flush_keeps_length = false;
  behaviour.folder_flush_carries_rename = false;
  behaviour.denied_may_be_sharing = true;
  return behaviour;
}

// The folder is opened by its own name, for adding files (which making the
// new file in it needed), and flushed, so that the new name is on disk.
Status WindowsOutput::FlushFolder() {
  const File folder = Own(CreateFileW(FolderPath(found_.path).c_str(), FILE_ADD_FILE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.open()) {
    return LastError();
  }
  return FlushFileBuffers(Native(folder)) != 0 ? Fine() : LastError();
}

// Windows lets only an administrator open a volume for writing, which its
// flush needs.
Status FlushVolume(const std::wstring& path) {
  std::wstring root(path.size() + 1, L'\0');
  if (GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())) == 0) {
    return LastError();
  }
  root.resize(wcslen(root.c_str()));
  std::wstring device;
  if (Status named = VolumeDevice(root, device); !named.ok()) {
    return named;
  }
  const File volume = Own(CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!volume.open()) {
    return LastError();
  }
  return FlushFileBuffers(Native(volume)) != 0 ? Fine() : LastError();
}

}  // namespace pairswap::windows
