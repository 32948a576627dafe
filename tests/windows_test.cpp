// The Windows binary, run as a separate process: the same rules as on POSIX,
// with Windows' own ways of naming and protecting files.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "image/image.hpp"
#include "support/forms.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"
#include "support/windows_fixture.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

class Forms : public Windows, public ::testing::WithParamInterface<CommandLineForm> {};

TEST_P(Forms, WriteTheImageToTheRightFileAndNothingElse) {
  const CommandLineForm& form = GetParam();
  WriteBytes(dir_ / form.input, input_);
  std::vector<std::wstring> args;
  for (const std::string& arg : form.args) {
    args.emplace_back(arg.begin(), arg.end());
  }
  const WindowsOutcome outcome = RunHere(args);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadBytes(dir_ / form.result), Converted(input_));
  if (form.result != form.input) {
    EXPECT_EQ(ReadBytes(dir_ / form.input), input_);
  }
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{form.input, form.result}));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Forms, ::testing::ValuesIn(CommandLineForms),
                         [](const auto& info) { return info.param.name; });

TEST_F(Windows, ReplacesAnExistingOutput) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(2 * ImageSize, 5));
  const WindowsOutcome outcome = RunHere({L"in", L"out"});
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

// The input's file with a second name (CreateHardLinkW): converted into
// that name, or in place through it, that name alone gets the image, and the
// input keeps the old content (docs/pairswap.1).
class HardLinked : public Windows, public ::testing::WithParamInterface<std::vector<std::wstring>> {};

TEST_P(HardLinked, OnlyTheNamedLinkGetsTheImage) {
  WriteBytes(dir_ / "in", input_);
  ASSERT_NE(CreateHardLinkW((dir_ / "link").wstring().c_str(), (dir_ / "in").wstring().c_str(), nullptr), 0)
      << "no hard link could be made here: " << GetLastError();
  const WindowsOutcome outcome = RunHere(GetParam());
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "link"), Converted(input_));
  EXPECT_EQ(ReadBytes(dir_ / "in"), input_);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "link"}));
}

INSTANTIATE_TEST_SUITE_P(Links, HardLinked,
                         ::testing::Values(std::vector<std::wstring>{L"in", L"link"},
                                           std::vector<std::wstring>{L"link"}),
                         [](const auto& info) {
                           return std::string(info.param.size() == 2 ? "OutputIsALinkOfTheInput"
                                                                     : "InPlaceThroughALink");
                         });

TEST_F(Windows, NonAsciiPathsWorkAndAreNamedInUtf8) {
  const std::wstring input = L"\u00e9t\u00e9-\u0434\u0430\u043d\u043d\u044b\u0435.bin";
  const std::wstring output = L"\u51fa\u529b.bin";
  WriteBytes(dir_.path() / input, input_);
  const WindowsOutcome outcome = RunHere({input, output});
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_.path() / output), Converted(input_));

  const WindowsOutcome missing = RunHere({L"\u00fcber.bin", output});
  EXPECT_EQ(missing.exit_code, 1U);
  EXPECT_TRUE(
      missing.err.starts_with("pairswap: \xc3\xbc"
                              "ber.bin: "))
      << missing.err;
}

// Every refusal leaves every file as it was: a missing or oversized input, a
// folder, a file with the read-only attribute, one that another program
// holds without sharing (after the wait for it), and a stream of a file.
TEST_F(Windows, RefusalsChangeNothing) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "big", Pattern(ImageSize + 1));
  WriteBytes(dir_ / "old", Pattern(77));
  WriteBytes(dir_ / "locked", Pattern(10, 3));
  WriteBytes(dir_ / "held", Pattern(10, 4));
  fs::create_directory(dir_ / "sub");
  const std::wstring locked = (dir_ / "locked").wstring();
  ASSERT_NE(SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  HANDLE held = CreateFileW((dir_ / "held").wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto names = dir_.Names();
  struct Case {
    std::vector<std::wstring> args;
    std::string path;
    std::string message;  // the whole text, where it is the tool's own
  };
  const std::string too_large = "pairswap: big: larger than 524288 bytes\n";
  for (const Case& refusal : {Case{{L"missing", L"old"}, "missing", ""}, Case{{L"missing"}, "missing", ""},
                              Case{{L"sub", L"old"}, "sub", ""}, Case{{L"big", L"old"}, "big", too_large},
                              Case{{L"big"}, "big", too_large}, Case{{L"in", L"sub"}, "sub", ""},
                              Case{{L"in", L"locked"}, "locked", ""}, Case{{L"in", L"held"}, "held", ""},
                              Case{{L"in", L"old:data"},
                                   "old:data",
                                   "pairswap: old:data: names a stream of a file; give the file itself\n"}}) {
    const WindowsOutcome outcome = RunHere(refusal.args);
    ExpectRefused(outcome, refusal.path, names);
    if (!refusal.message.empty()) {
      EXPECT_EQ(outcome.err, refusal.message);
    }
  }
  CloseHandle(held);
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(dir_ / "old"), Pattern(77));
  EXPECT_EQ(ReadBytes(dir_ / "big"), Pattern(ImageSize + 1));
  EXPECT_EQ(ReadBytes(dir_ / "locked"), Pattern(10, 3));
  EXPECT_EQ(ReadBytes(dir_ / "held"), Pattern(10, 4));
}

TEST_F(Windows, UsageErrorsExitTwo) {
  const std::string usage = "usage: pairswap INPUT [OUTPUT]\n";
  for (const auto& [args, starts] :
       {std::pair{std::vector<std::wstring>{}, usage}, std::pair{std::vector<std::wstring>{L""}, usage},
        std::pair{std::vector<std::wstring>{L"a", L"b", L"c"},
                  "pairswap: 3 arguments were given; a path with spaces goes between quotes\n" + usage}}) {
    const WindowsOutcome outcome = RunHere(args);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 2U);
    EXPECT_TRUE(outcome.err.starts_with(starts)) << outcome.err;
  }
  EXPECT_TRUE(dir_.Names().empty());
}

// Held by another program that lets it be written but not renamed: it
// cannot be replaced, so it is written in place, as on Linux.
TEST_F(Windows, TargetThatCannotBeReplacedButWrittenIsWrittenInPlace) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(ImageSize + 100, 3));
  HANDLE held = HoldOutput(FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const WindowsOutcome outcome = RunHere({L"in", L"out"});
  CloseHandle(held);

  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

// Held by another program that shares only reading: the rename is refused
// for about a second, and so is the write in place (it shares only reading
// itself, and asks to write). The old file stays, and the line gives the
// system's words for the holder's refusal.
TEST_F(Windows, TargetHeldSharingNoWritingKeepsTheOldFile) {
  WriteBytes(dir_ / "in", input_);
  const Bytes old = Pattern(ImageSize + 100, 3);
  WriteBytes(dir_ / "out", old);
  HANDLE held = HoldOutput(FILE_SHARE_READ);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const WindowsOutcome outcome = RunHere({L"in", L"out"});
  CloseHandle(held);

  ExpectRefused(outcome, "out", {"in", "out"});
  char* words = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      ERROR_SHARING_VIOLATION, 0, reinterpret_cast<char*>(&words), 0, nullptr);
  std::string reason = length != 0 ? std::string(words, length) : std::string();
  LocalFree(words);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
    reason.pop_back();
  }
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(outcome.err, "pairswap: out: " + reason + "\n");
  EXPECT_EQ(ReadBytes(dir_ / "out"), old);
}

// Deeper than MAX_PATH allows without the \\?\ prefix.
TEST_F(Windows, PathsLongerThanMaxPathWork) {
  fs::path deep = dir_.path();
  for (int level = 0; level < 3; ++level) {
    deep /= std::string(100, static_cast<char>('a' + level));
  }
  ASSERT_TRUE(fs::create_directories(L"\\\\?\\" + fs::absolute(deep).wstring()));
  const fs::path input = deep / "in.bin";
  const fs::path output = deep / "out.bin";
  ASSERT_GT(fs::absolute(output).wstring().size(), 300U);
  WriteBytes(L"\\\\?\\" + fs::absolute(input).wstring(), input_);

  const WindowsOutcome two = RunHere({fs::absolute(input).wstring(), fs::absolute(output).wstring()});
  EXPECT_EQ(two.exit_code, 0U) << two.err;
  EXPECT_EQ(ReadBytes(L"\\\\?\\" + fs::absolute(output).wstring()), Converted(input_));

  const WindowsOutcome in_place = RunHere({fs::absolute(output).wstring()});
  EXPECT_EQ(in_place.exit_code, 0U) << in_place.err;
  EXPECT_EQ(ReadBytes(L"\\\\?\\" + fs::absolute(output).wstring()), Converted(Converted(input_)));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{std::string(100, 'a')});
  std::error_code ignored;  // what is too deep to remove goes with the Wine prefix
  fs::remove_all(dir_.path() / std::string(100, 'a'), ignored);
}

// One line whatever the path holds; a missing "option" says how to get help.
TEST_F(Windows, MessagesStayOneLine) {
  const WindowsOutcome control = RunHere({L"no\nsuch\x1b"});
  EXPECT_EQ(control.exit_code, 1U);
  EXPECT_TRUE(control.err.starts_with("pairswap: \"no\\nsuch\\x1b\": ")) << control.err;
  EXPECT_EQ(control.err.find('\n'), control.err.size() - 1) << control.err;

  // Written as UTF-8, an unpaired surrogate would become U+FFFD like any other.
  const WindowsOutcome units = RunHere({L"a\xd800\x202e\\b"});
  EXPECT_EQ(units.exit_code, 1U);
  EXPECT_TRUE(units.err.starts_with("pairswap: \"a\\ud800\\u202e\\\\b\": ")) << units.err;

  const WindowsOutcome help = RunHere({L"--help"});
  EXPECT_EQ(help.exit_code, 1U);
  EXPECT_TRUE(help.err.ends_with("(every argument is a file name; run pairswap alone for its usage)\n"))
      << help.err;
}
// The NUL device takes the image; that it cannot be flushed is no failure.
TEST_F(Windows, NulDeviceAsOutput) {
  WriteBytes(dir_ / "in", input_);
  const WindowsOutcome outcome = RunHere({L"in", L"NUL"});
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

}  // namespace
}  // namespace pairswap::testing
