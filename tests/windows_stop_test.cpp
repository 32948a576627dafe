// A stop from the console during a save on Windows: Ctrl-C or Ctrl-Break
// lets the save finish or give up, and the tool then ends with
// STATUS_CONTROL_C_EXIT (0xC000013A, shown as -1073741510), the output being
// the old file or the whole new image, with nothing left beside it
// (docs/pairswap.1, EXIT STATUS).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"
#include "support/windows_fixture.hpp"

namespace pairswap::testing {
namespace {

constexpr unsigned long ControlCExit = 0xC000013AUL;
constexpr unsigned long NotRaised = 123;  // console_stop.exe: the event could not be raised

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// console_stop.exe, as Windows names it.
std::wstring ConsoleStopPath() { return BuildTreePath(PAIRSWAP_CONSOLE_STOP); }

struct StopCase {
  const char* name;
  const wchar_t* event;  // console_stop.exe's: "c" or "break"
};

class ConsoleStop : public Windows, public ::testing::WithParamInterface<StopCase> {};

// The tool is held inside the save: another program holds the output
// without sharing, so the tool waits for it (about a second) with its new
// file made beside the output. The stop comes then, from the console the
// tool shares with console_stop.exe alone.
TEST_P(ConsoleStop, EndsWithControlCExitAndTheOldFileOrTheNew) {
  const StopCase& c = GetParam();
  WriteBytes(dir_ / "in", input_);
  const Bytes old = Pattern(10, 3);
  WriteBytes(dir_ / "out", old);
  HANDLE held = HoldOutput(0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const WindowsOutcome outcome = RunWindowsTool(dir_.path(), {c.event, ToolPath(), L"in", L"out"}, 60000,
                                                CREATE_NEW_CONSOLE, ConsoleStopPath());
  CloseHandle(held);

  ASSERT_TRUE(outcome.finished);
  if (outcome.exit_code == NotRaised && UnderWine()) {
    GTEST_SKIP() << "Wine cannot raise " << c.name << " on a console, as Windows does: " << outcome.err;
  }
  EXPECT_EQ(outcome.exit_code, ControlCExit) << outcome.err;
  const Bytes now = ReadBytes(dir_ / "out");
  EXPECT_TRUE(now == old || now == Converted(input_))
      << "the output is neither the old file nor the new image";
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(Events, ConsoleStop,
                         ::testing::Values(StopCase{"Ctrl-C", L"c"}, StopCase{"Ctrl-Break", L"break"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name[5] == 'C' ? "CtrlC" : "CtrlBreak");
                         });

}  // namespace
}  // namespace pairswap::testing
