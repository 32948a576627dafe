// Files and their I/O on Windows. See os/file.hpp.
#include "os/windows/long_path_windows.hpp"
#include "os/windows/windows.hpp"

namespace pairswap {

using windows::Native;
using windows::Own;

namespace {

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t MaxChunk = std::size_t{1} << 30;

DWORD Chunk(std::size_t size) { return static_cast<DWORD>(size < MaxChunk ? size : MaxChunk); }

}  // namespace

Status File::Close() {
  if (!open()) {
    return Fine();
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(native_);  // NOLINT(performance-no-int-to-ptr): see Native
  native_ = None;
  return CloseHandle(handle) != 0 ? Fine() : LastError();
}

// Backup semantics lets a directory be opened, so that it is reported as one.
Status OpenForReading(const wchar_t* path, File& file) {
  std::wstring full;
  if (Status made = windows::FullPath(path, full); !made.ok()) {
    return made;
  }
  file = Own(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.open() ? Fine() : LastError();
}

Status Inspect(const File& file, FileInfo& info) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(Native(file));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return LastError();
  }
  if (type != FILE_TYPE_DISK) {
    info.kind = FileKind::Special;
    return Fine();
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandle(Native(file), &data) == 0) {
    return LastError();
  }
  info.kind =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
  info.size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  return Fine();
}

Status ReadSome(const File& file, std::uint8_t* data, std::size_t size, std::size_t& done) {
  DWORD got = 0;
  if (ReadFile(Native(file), data, Chunk(size), &got, nullptr) == 0) {
    // The writing end of a pipe is closed: its end.
    if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_HANDLE_EOF) {
      return LastError();
    }
    got = 0;
  }
  done = got;
  return Fine();
}

Status WriteSome(const File& file, const std::uint8_t* data, std::size_t size, std::size_t& done) {
  DWORD put = 0;
  // A write that failed part-way says so at the next call; what it put counts.
  if (WriteFile(Native(file), data, Chunk(size), &put, nullptr) == 0 && put == 0) {
    return LastError();
  }
  if (put == 0) {  // it must not spin
    return FromCode(ERROR_WRITE_FAULT);
  }
  done = put;
  return Fine();
}

namespace windows {

Status FullPath(const wchar_t* path, std::wstring& full) {
  const DWORD length = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (length == 0) {
    return LastError();
  }
  full.resize(length);
  const DWORD written = GetFullPathNameW(path, length, full.data(), nullptr);
  if (written == 0 || written >= length) {
    return written == 0 ? LastError() : FromCode(ERROR_BUFFER_OVERFLOW);
  }
  full.resize(written);
  full = WithLongPathPrefix(full);
  return Fine();
}

}  // namespace windows

}  // namespace pairswap
