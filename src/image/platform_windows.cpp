// The seam on Windows. See platform.hpp.
//
// Paths are UTF-16 and go to the wide API unchanged. The output is replaced
// like on POSIX: a temporary file in the target's folder, flushed, then put in
// the target's place in one step, by ReplaceFileW where the target exists (its
// attributes and ACL carry over) and MoveFileExW where it does not.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "image/long_path.hpp"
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

// The full path of `path`, with the prefix that lifts MAX_PATH where needed.
Status FullPath(const wchar_t* path, std::wstring& full) {
  const DWORD length = GetFullPathNameW(path, 0, nullptr, nullptr);
  if (length == 0) {
    return LastError();
  }
  full.resize(length);
  const DWORD written = GetFullPathNameW(path, length, full.data(), nullptr);
  if (written == 0 || written >= length) {
    return written == 0 ? LastError() : Failed(ERROR_BUFFER_OVERFLOW);
  }
  full.resize(written);
  full = WithLongPathPrefix(full);
  return Fine();
}

Status OpenForWriting(const wchar_t* path, File& file) {
  file = FromHandle(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.open() ? Fine() : LastError();
}

// While the new file is written it is marked for deletion when closed, so a
// process that is killed leaves nothing behind.
bool MarkForDeletion(File file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(Handle(file), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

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
bool OwnsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void HoldConsoleOnFailure() {
  if (!OwnsConsole()) {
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
  std::wstring full;
  if (Status made = FullPath(path, full); !made.ok()) {
    return made;
  }
  file = FromHandle(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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

bool ExistsAsFile(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The same volume and file index: the same file, whatever the two paths.
bool SameFile(const wchar_t* one, const wchar_t* other) {
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const wchar_t* paths[2] = {one, other};
  for (int i = 0; i < 2; ++i) {
    const File file =
        FromHandle(CreateFileW(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.open()) {
      return false;
    }
    const BOOL got = GetFileInformationByHandle(Handle(file), &info[i]);
    CloseHandle(Handle(file));
    if (got == 0) {
      return false;
    }
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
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
  // Consoles, pipes and the NUL device cannot be flushed, and say so in
  // various ways; what was written has gone as far as it can.
  return kind == FileKind::Device ? Fine() : LastError();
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
// on POSIX. ReplaceFileW needs the folder, which a bare name does not show:
// the target is named by its full path.
Status OpenOutput(const wchar_t* path, Output& output) {
  if (Status made = FullPath(path, output.name); !made.ok()) {
    return made;
  }
  const File probe =
      FromHandle(CreateFileW(output.name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
      output.direct = true;
      return OpenForWriting(output.name.c_str(), output.file);
    case FileKind::Regular:
      break;
  }
  return (output.info.mode & FILE_ATTRIBUTE_READONLY) != 0 ? Failed(ERROR_ACCESS_DENIED) : Fine();
}

Status ReopenOutput(Output& output) {
  return output.file.open() ? Fine() : OpenForWriting(output.name.c_str(), output.file);
}

void CloseOutput(Output& output) {
  if (output.file.open()) {
    CloseHandle(Handle(output.file));
    output.file = File{};
  }
}

Status CreateTemp(const Output& output, bool /*named*/, TempFile& temp) {
  const std::size_t slash = output.name.find_last_of(L"\\/:");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : output.name.substr(0, slash + 1);
  const DWORD start = GetTickCount() ^ GetCurrentProcessId() << 16;
  for (DWORD attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[] = L".pairswap-00000000.tmp";
    DWORD number = start + attempt;
    for (int digit = 17; digit >= 10; --digit, number >>= 4) {
      name[digit] = L"0123456789abcdef"[number & 15];
    }
    temp.name = folder + name;
    temp.file = FromHandle(CreateFileW(temp.name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (temp.file.open()) {
      temp.named = true;
      MarkForDeletion(temp.file, true);  // where the file system cannot, cleanup still removes it
      return Fine();
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return LastError();
    }
  }
  return Failed(ERROR_FILE_EXISTS);
}

// ReplaceFileW gives the new file the old one's owner, attributes and ACL; a
// new output gets its folder's defaults.
Status KeepOwner(const Output& /*output*/, const TempFile& /*temp*/) { return Fine(); }
Status CarryOver(const Output& /*output*/, const TempFile& /*temp*/) { return Fine(); }

// The mark is cleared at the last moment: the file must outlive its handle
// to be put in the target's place.
Status CloseTemp(TempFile& temp) {
  Status result = MarkForDeletion(temp.file, false) ? Fine() : LastError();
  if (const Status closed = CloseFile(temp.file); result.ok()) {
    result = closed;
  }
  temp.file = File{};
  return result;
}

Status NameTemp(const Output& /*output*/, TempFile& /*temp*/) { return Fine(); }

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
Status CommitTemp(Output& output, TempFile& temp) {
  const wchar_t* target = output.name.c_str();
  bool old_gone = false;
  for (int attempt = 1;; ++attempt) {
    DWORD error = NO_ERROR;
    if (output.exists && !old_gone) {
      const Status free = TargetFree(target);
      if (free.ok() && ReplaceFileW(target, temp.name.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                    nullptr, nullptr) != 0) {
        temp.named = false;
        return Fine();
      }
      error = free.ok() ? GetLastError() : free.code;
    } else {
      if (MoveFileExW(temp.name.c_str(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        temp.named = false;
        return Fine();
      }
      error = GetLastError();
    }
    old_gone = old_gone || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
    if (old_gone) {
      temp.named = false;  // all that is left of the output
    }
    if (attempt == ReplaceTries || !(old_gone || MayPass(error))) {
      return Failed(error);
    }
    Sleep(ReplacePause);
  }
}

// Removing a file this run just made does not fail in practice; the failure
// that led here is the one to report.
void DiscardTemp(const Output& /*output*/, TempFile& temp) {
  if (temp.file.open()) {
    CloseHandle(Handle(temp.file));  // marked: the file goes with its handle
    temp.file = File{};
  }
  if (temp.named) {
    DeleteFileW(temp.name.c_str());
    temp.named = false;
  }
}

// MOVEFILE_WRITE_THROUGH and ReplaceFileW return once the new name is stored.
Status FlushDirectory(const Output& /*output*/) { return Fine(); }

bool AllowsInPlace(SaveStep /*step*/, const Status& /*status*/) { return false; }
bool NeedsNamedTemp(SaveStep /*step*/, const Status& /*status*/) { return false; }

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

void StopGuard::Dismiss() const { stop_requested.store(false); }

// ----- errors -----

Status DirectoryError() { return Failed("Is a directory"); }
Status OutOfMemory() { return Failed(ERROR_NOT_ENOUGH_MEMORY); }
Status InterruptedError() { return Failed(ERROR_OPERATION_ABORTED); }
bool IsMissing(const Status& status) {
  return status.code == ERROR_FILE_NOT_FOUND || status.code == ERROR_PATH_NOT_FOUND;
}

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
