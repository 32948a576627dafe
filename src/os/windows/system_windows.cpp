// The system on Windows.
#include <new>

#include "os/windows/windows.hpp"

namespace pairswap {

namespace {

// The same volume and file index: the same file, whatever the two paths.
bool FileIdentity(const wchar_t* path, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring full;
  if (!windows::FullPath(path, full).ok()) {
    return false;
  }
  // Asking for no access rights and sharing everything lets the query succeed while another
  // program holds the file open; the backup flag lets a folder be opened too.
  File file =
      windows::Own(CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.open() && GetFileInformationByHandle(windows::Native(file), &info) != 0;
}

class WindowsSystem final : public System {
 public:
  Console StartedConsole() override { return windows::StartedConsole(); }
  std::wstring ParentName() override { return windows::ParentName(); }
  void WaitForEnter() override { windows::WaitForEnter(); }
  void WriteError(std::wstring_view message) override { windows::WriteError(message); }

  bool Exists(const wchar_t* path) override {
    BY_HANDLE_FILE_INFORMATION info{};
    // True means the path could be opened and queried, so a file that refuses the open counts as
    // absent here.
    return FileIdentity(path, info);
  }

  bool SameFile(const wchar_t* one, const wchar_t* other) override {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    // A file index is unique only within its volume, hence the serial number, and its 64 bits come
    // in two halves. If either path cannot be opened the answer is false, even for two equal
    // paths.
    return FileIdentity(one, first) && FileIdentity(other, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
  }

  Status FindOutput(const wchar_t* path, std::unique_ptr<Output>& output, std::wstring& target) override {
    windows::Found found;
    // On failure `output` is left as it was, and `target` may name the link's target at fault.
    if (Status status = windows::FindOutput(path, found, target); !status.ok()) {
      return status;
    }
    // New files and in-place writers keep a reference to the Found moved in here, so this object
    // must outlive them.
    output = std::make_unique<windows::WindowsOutput>(std::move(found));
    return Fine();
  }
  Status FindWriteOnlyOutput(const wchar_t* path, std::unique_ptr<Output>& output,
                             std::wstring& target) override {
    return FindOutput(path, output, target);
  }

  // The count must fit a DWORD: -1 would become INFINITE.
  void Pause(std::chrono::milliseconds time) override { Sleep(static_cast<DWORD>(time.count())); }
};

}  // namespace

PlatformSystem::PlatformSystem() {
  // A field added to WindowsSystem that outgrows the buffer stops the build here instead of
  // overrunning it.
  static_assert(sizeof(WindowsSystem) <= sizeof room_ && alignof(WindowsSystem) <= alignof(std::max_align_t));
  system_ = new (room_) WindowsSystem;
}

// Placement new took no heap memory, so the destructor is called directly and nothing is deleted.
PlatformSystem::~PlatformSystem() { system_->~System(); }

}  // namespace pairswap
