// A named pipe as the output on Windows: written where it stands, opened
// once (every open of a pipe is a connection its server may count), and
// what reached it passes on to the reader, as on POSIX.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"

namespace pairswap::testing {
namespace {

// The server end of a pipe with room for one reader, which reads up to
// `keep` bytes and then lets go. Its buffer is small, so that the writer
// waits for the reader as it would for a slow one.
class PipeReader {
 public:
  PipeReader(std::size_t keep, std::wstring name) : name_(std::move(name)) {
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0,
                             nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) {
      thread_ = std::thread([this, keep] { Serve(keep); });
    }
  }
  ~PipeReader() { Finish(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  [[nodiscard]] bool made() const { return pipe_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] int connections() const { return connections_.load(); }

  // Waits for the reader to be done. A writer that never came is stood in
  // for by a client that connects and leaves, so that the wait ends.
  Bytes Finish() {
    if (thread_.joinable()) {
      HANDLE stand_in = CreateFileW(name_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      thread_.join();
      if (stand_in != INVALID_HANDLE_VALUE) {
        CloseHandle(stand_in);
      }
    }
    if (pipe_ != INVALID_HANDLE_VALUE) {
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    }
    return got_;
  }

 private:
  void Serve(std::size_t keep) {
    if (ConnectNamedPipe(pipe_, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) {
      return;
    }
    ++connections_;
    std::uint8_t buffer[4096];
    while (got_.size() < keep) {
      DWORD read = 0;
      const auto want = static_cast<DWORD>(std::min(sizeof buffer, keep - got_.size()));
      if (ReadFile(pipe_, buffer, want, &read, nullptr) == 0 || read == 0) {
        break;  // the writer closed its end
      }
      got_.insert(got_.end(), buffer, buffer + read);
    }
    DisconnectNamedPipe(pipe_);
  }

  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
  std::atomic<int> connections_{0};
  Bytes got_;
};

std::wstring FreshPipeName() {
  static std::atomic<unsigned> made{0};
  return L"\\\\.\\pipe\\pairswap-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++made);
}

struct PipeCase {
  const char* name;
  std::size_t keep;  // bytes the reader takes before it lets go
  unsigned long exit_code;
  const char* err_ends;  // the message's end; "" for no message
};

class PipeOutput : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeOutput, TheReaderGetsWhatTheToolSays) {
  const PipeCase& c = GetParam();
  ScratchDir dir;
  const Bytes input = Pattern(1001);
  WriteBytes(dir / "in", input);
  const Bytes image = Converted(input);
  const std::wstring name = FreshPipeName();
  PipeReader reader(c.keep, name);
  ASSERT_TRUE(reader.made()) << "no named pipe could be made: " << GetLastError();

  const WindowsOutcome outcome = RunWindowsTool(dir.path(), {L"in", name});
  const int connections = reader.connections();
  const Bytes got = reader.Finish();

  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
  if (*c.err_ends == '\0') {
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_TRUE(outcome.err.starts_with("pairswap: ")) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(c.err_ends)) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
  EXPECT_EQ(connections, 1) << "the tool did not reach the reader as its one writer";
  const std::size_t expected = std::min(c.keep, image.size());
  ASSERT_EQ(got.size(), expected);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin()))
      << "the reader got other bytes than the image's";
  EXPECT_EQ(dir.Names(), std::set<std::string>{"in"}) << "a file was left beside the input";
}

INSTANTIATE_TEST_SUITE_P(
    Readers, PipeOutput,
    ::testing::Values(PipeCase{"ReadsItAll", ImageSize * 2, 0, ""},
                      PipeCase{"LetsGoPartWay", 64 * 1024, 1, "the reader got part of the image\n"}),
    [](const ::testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairswap::testing
