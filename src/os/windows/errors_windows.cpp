// The one table of what Windows error codes mean to the save at every call.
// A code that means something of its own at one call is classified there
// (the rename that keeps readers: LacksPosixRename, new_file_windows.cpp).
#include <windows.h>

#include "os/system.hpp"

namespace pairswap {

namespace {

Failure Classify(DWORD code) {
  switch (code) {
    case NO_ERROR:
      return Failure::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Failure::Missing;
    case ERROR_ACCESS_DENIED:
      return Failure::Denied;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:  // Wine, for what its file systems cannot do
      return Failure::Unsupported;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Failure::SharingViolation;
    case ERROR_NOT_SAME_DEVICE:
      return Failure::CrossDevice;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Failure::Exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Failure::NoSpace;
    case ERROR_OPERATION_ABORTED:
      return Failure::Stopped;
    case ERROR_FILENAME_EXCED_RANGE:
      return Failure::NameTooLong;
    default:
      return Failure::Other;
  }
}

// The code whose text says the condition.
DWORD CodeOf(Condition condition) {
  switch (condition) {
    case Condition::None:
      break;
    case Condition::NoSuchFile:
      return ERROR_PATH_NOT_FOUND;
    case Condition::FileTooLarge:
      return ERROR_FILE_TOO_LARGE;
    case Condition::DiskFull:
      return ERROR_DISK_FULL;
    case Condition::NotForWriting:
      return ERROR_ACCESS_DENIED;
  }
  return NO_ERROR;
}

}  // namespace

// Meant for calls that failed: even code 0 becomes Failure::Other, never None. The raw code is
// kept for ErrorText.
Status FromCode(std::uint32_t code) {
  const Failure failure = Classify(code);
  return {failure == Failure::None ? Failure::Other : failure, code, nullptr};
}

// Call it straight after the failed call, since another API call may overwrite the thread's last
// error.
Status LastError() { return FromCode(GetLastError()); }

// A fixed text wins, then the condition's code, then the raw code.
std::wstring ErrorText(const Status& status) {
  if (status.text != nullptr) {
    return Widen(status.text);
  }
  const DWORD code = status.condition != Condition::None ? CodeOf(status.condition) : status.code;
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, which is why its address is passed and LocalFree follows. On
  // failure it stays null, which LocalFree accepts, and code 1234 reads "error 1234".
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
  LocalFree(buffer);
  // System messages end in a line break: "Access is denied.\r\n" becomes "Access is denied."
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace pairswap
