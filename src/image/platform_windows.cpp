// The seam on Windows. See platform.hpp.
//
// Paths are UTF-16 and go to the wide API unchanged. The output is replaced
// like on POSIX: a temporary file in the target's folder, flushed, then put in
// the target's place in one step, by ReplaceFileW where the target exists (its
// attributes and ACL carry over) and MoveFileExW where it does not.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "image/platform.hpp"

namespace pairswap {

namespace {

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t MaxChunk = std::size_t{1} << 30;

// Another program (a virus scanner, an indexer) may hold the target for a
// moment: replacing is tried this often, this many milliseconds apart.
constexpr int ReplaceTries = 10;
constexpr DWORD ReplacePause = 100;

HANDLE Handle(File file) { return reinterpret_cast<HANDLE>(file.handle); }
File FromHandle(HANDLE handle) {
  return File{handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle)};
}
Status LastError() { return Failed(GetLastError()); }

bool MayPass(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Requests to stop arrive on a thread of their own, so the guard and the
// handler share these: the one piece of process-wide state the tool keeps.
std::atomic<bool> saving{false};
std::atomic<bool> stop_requested{false};
HANDLE save_finished = nullptr;  // manual-reset event, set when no save runs

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (!saving.load()) {
    return FALSE;  // the default: the process ends
  }
  stop_requested.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;  // the save gives up cleanly, then the guard ends the process
  }
  // The console is closing (or the session ends): the process ends as soon as
  // this returns, so first let the save remove its temporary file.
  WaitForSingleObject(save_finished, 4000);
  return TRUE;
}

}  // namespace

// ----- process -----

void PrepareProcess() {}

// Started from Explorer, the console window is the tool's alone and closes
// with it: keep a failure readable. From a prompt, a script, or with standard
// input not a console, never wait.
void HoldConsoleOnFailure() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) {
    return;
  }
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
    return;
  }
  WriteError(L"Press Enter to close this window.\n");
  wchar_t key = 0;
  DWORD got = 0;
  while (ReadConsoleW(input, &key, 1, &got, nullptr) != 0 && got == 1 && key != L'\r' && key != L'\n') {
  }
}

// ----- files -----

// Backup semantics lets a directory be opened, so that it is reported as one.
Status OpenForReading(const wchar_t* path, File& file) {
  file = FromHandle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.open() ? Fine() : LastError();
}

Status OpenForWriting(const wchar_t* path, File& file) {
  file = FromHandle(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.open() ? Fine() : LastError();
}

Status Inspect(File file, FileInfo& info) {
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(Handle(file));
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return LastError();
  }
  if (type != FILE_TYPE_DISK) {
    info.kind = FileKind::Device;
    return Fine();
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandle(Handle(file), &data) == 0) {
    return LastError();
  }
  info.kind =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
  info.size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  info.mode = data.dwFileAttributes;
  return Fine();
}

Status ReadSome(File file, std::uint8_t* data, std::size_t size, std::size_t& done) {
  DWORD got = 0;
  if (ReadFile(Handle(file), data, static_cast<DWORD>(size < MaxChunk ? size : MaxChunk), &got, nullptr) ==
      0) {
    if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_HANDLE_EOF) {
      return LastError();
    }
    got = 0;  // the writing end of a pipe is closed: its end
  }
  done = got;
  return Fine();
}

Status WriteSome(File file, const std::uint8_t* data, std::size_t size, std::size_t& done) {
  DWORD put = 0;
  if (WriteFile(Handle(file), data, static_cast<DWORD>(size < MaxChunk ? size : MaxChunk), &put, nullptr) ==
      0) {
    return LastError();
  }
  if (put == 0) {  // it must not spin
    return Failed(ERROR_WRITE_FAULT);
  }
  done = put;
  return Fine();
}

Status FlushFile(File file, FileKind kind) {
  if (FlushFileBuffers(Handle(file)) != 0) {
    return Fine();
  }
  // Consoles and the NUL device cannot be flushed, and say so.
  const DWORD error = GetLastError();
  if (kind == FileKind::Device && (error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION)) {
    return Fine();
  }
  return Failed(error);
}

Status TruncateFile(File file, std::uint64_t size) {
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(Handle(file), offset, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(Handle(file)) == 0) {
    return LastError();
  }
  return Fine();
}

Status CloseFile(File file) { return CloseHandle(Handle(file)) != 0 ? Fine() : LastError(); }

// ----- replacing the output -----

// Opened for no access at all, so that another program's hold on the target
// does not stop the look; a read-only target is refused like a read-only file
// on POSIX.
Status InspectOutput(const wchar_t* path, Output& output) {
  // ReplaceFileW needs the folder, which a bare name does not show.
  const DWORD length = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (length == 0) {
    return LastError();
  }
  output.target.resize(length);
  const DWORD written = GetFullPathNameW(path, length, output.target.data(), nullptr);
  if (written == 0 || written >= length) {
    return written == 0 ? LastError() : Failed(ERROR_BUFFER_OVERFLOW);
  }
  output.target.resize(written);
  const File probe = FromHandle(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe.open()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Fine() : Failed(error);
  }
  output.exists = true;
  const Status inspected = Inspect(probe, output.info);
  const Status closed = CloseFile(probe);
  if (!inspected.ok() || !closed.ok()) {
    return inspected.ok() ? closed : inspected;
  }
  switch (output.info.kind) {
    case FileKind::Directory:
      return DirectoryError();
    case FileKind::Device:
      return OpenForWriting(output.target.c_str(), output.device);
    case FileKind::Regular:
      break;
  }
  return (output.info.mode & FILE_ATTRIBUTE_READONLY) != 0 ? Failed(ERROR_ACCESS_DENIED) : Fine();
}

Status CreateTempBeside(const std::wstring& target, std::wstring& temp, File& file) {
  const std::size_t slash = target.find_last_of(L"\\/:");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
  const DWORD start = GetTickCount() ^ GetCurrentProcessId() << 16;
  for (DWORD attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[] = L".pairswap-00000000.tmp";
    DWORD number = start + attempt;
    for (int digit = 17; digit >= 10; --digit, number >>= 4) {
      name[digit] = L"0123456789abcdef"[number & 15];
    }
    temp = folder + name;
    file = FromHandle(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.open()) {
      return Fine();
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return LastError();
    }
  }
  return Failed(ERROR_FILE_EXISTS);
}

// ReplaceFileW gives the new file the old one's attributes and ACL; a new
// output gets its folder's defaults.
Status CarryOver(File /*file*/, const FileInfo* /*old*/) { return Fine(); }

// Whether the target can be opened the way replacing it needs, right now. A
// failed ReplaceFileW may leave files of its own behind (Wine's does), so it
// is not called while another program plainly holds the target.
Status TargetFree(const wchar_t* target) {
  const File probe = FromHandle(CreateFileW(target, GENERIC_READ | GENERIC_WRITE | DELETE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.open()) {
    return LastError();
  }
  return CloseFile(probe);
}

// Where ReplaceFileW deleted the old file but could not rename the new one,
// the temporary file is the output now: from then on it is only moved, and
// never removed.
Status CommitTemp(const std::wstring& temp, const Output& output) {
  const wchar_t* target = output.target.c_str();
  bool old_gone = false;
  for (int attempt = 1;; ++attempt) {
    DWORD error = NO_ERROR;
    if (output.exists && !old_gone) {
      const Status free = TargetFree(target);
      if (free.ok() && ReplaceFileW(target, temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                    nullptr) != 0) {
        return Fine();
      }
      error = free.ok() ? GetLastError() : free.code;
    } else {
      if (MoveFileExW(temp.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return Fine();
      }
      error = GetLastError();
    }
    old_gone = old_gone || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    if (attempt == ReplaceTries || !(old_gone || MayPass(error))) {
      if (!old_gone) {
        RemoveFile(temp);
      }
      return Failed(error);
    }
    Sleep(ReplacePause);
  }
}

// Removing a file this run just made does not fail in practice; the failure
// that led here is the one to report.
void RemoveFile(const std::wstring& path) { DeleteFileW(path.c_str()); }

bool DirectoryRefused(const Status& /*status*/) { return false; }

StopGuard::StopGuard() {
  if (save_finished == nullptr) {
    save_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  } else {
    ResetEvent(save_finished);
  }
  stop_requested.store(false);
  saving.store(true);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopGuard::~StopGuard() {
  saving.store(false);
  if (save_finished != nullptr) {
    SetEvent(save_finished);
  }
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  if (stop_requested.load()) {
    ExitProcess(STATUS_CONTROL_C_EXIT);  // as Ctrl+C would have ended it
  }
}

bool StopGuard::Interrupted() const { return stop_requested.load(); }

// ----- errors -----

Status DirectoryError() { return Failed("Is a directory"); }
Status OutOfMemory() { return Failed(ERROR_NOT_ENOUGH_MEMORY); }
Status InterruptedError() { return Failed(ERROR_OPERATION_ABORTED); }

std::wstring ErrorText(const Status& status) {
  if (status.text != nullptr) {
    return Widen(status.text);
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      status.code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 ? std::wstring(buffer, length) : L"error " + std::to_wstring(status.code);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text;
}

std::wstring Widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// A console takes UTF-16 as it is; anything else (a file, a pipe) gets UTF-8.
void WriteError(const std::wstring& message) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(error, &mode) != 0) {
    WriteConsoleW(error, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    return;
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), utf8.data(), size,
                      nullptr, nullptr);
  const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
  std::size_t done = 0;
  std::size_t put = 0;
  while (done < utf8.size() && WriteSome(FromHandle(error), data + done, utf8.size() - done, put).ok()) {
    done += put;
  }
}

}  // namespace pairswap
