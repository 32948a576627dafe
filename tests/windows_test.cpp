// The Windows binary, run as a separate process: the same rules as on POSIX,
// with Windows' own ways of holding and protecting files.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "image/image.hpp"
#include "os/system.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

class Windows : public ::testing::Test {
 protected:
  WindowsOutcome RunHere(std::vector<std::wstring> args) { return RunWindowsTool(dir_.path(), args); }

  // "out" opened for reading as another program would, sharing only `share`.
  HANDLE HoldOutput(DWORD share) {
    return CreateFileW((dir_ / "out").wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Failed as it should: exit 1, one line naming the path, a reason from the
  // system, and every file as it was.
  void ExpectRefused(const WindowsOutcome& outcome, const std::string& path,
                     const std::set<std::string>& names) {
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 1U);
    const std::string prefix = "pairswap: " + path + ": ";
    EXPECT_TRUE(outcome.err.starts_with(prefix)) << outcome.err;
    EXPECT_GT(outcome.err.size(), prefix.size() + 1) << "no reason given";
    EXPECT_TRUE(outcome.err.ends_with("\n")) << outcome.err;
    EXPECT_EQ(dir_.Names(), names);
  }

  ScratchDir dir_;
  const Bytes input_ = Pattern(1001);
};

struct Form {
  const char* name;
  std::vector<std::wstring> args;
  std::string result;
};

class Forms : public Windows, public ::testing::WithParamInterface<Form> {};

TEST_P(Forms, WriteTheImageToTheRightFileAndNothingElse) {
  WriteBytes(dir_ / "in", input_);
  const WindowsOutcome outcome = RunHere(GetParam().args);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadBytes(dir_ / GetParam().result), Converted(input_));
  std::set<std::string> names{"in", GetParam().result};
  EXPECT_EQ(dir_.Names(), names);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Forms,
                         ::testing::Values(Form{"TwoFiles", {L"in", L"out"}, "out"},
                                           Form{"InPlace", {L"in"}, "in"},
                                           Form{"EmptyOutputMeansInPlace", {L"in", L""}, "in"},
                                           Form{"SamePathTwice", {L"in", L"in"}, "in"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Windows, ReplacesAnExistingOutput) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(2 * ImageSize, 5));
  const WindowsOutcome outcome = RunHere({L"in", L"out"});
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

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
  for (const auto& args : {std::vector<std::wstring>{}, std::vector<std::wstring>{L""},
                           std::vector<std::wstring>{L"a", L"b", L"c"}}) {
    const WindowsOutcome outcome = RunHere(args);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exit_code, 2U);
    EXPECT_TRUE(outcome.err.starts_with("usage: pairswap INPUT [OUTPUT]\n")) << outcome.err;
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

// The handle this process holds on the file named `name` in `folder`, as
// the system would close it when the process is killed.
HANDLE HandleOn(const fs::path& folder, const std::string& name) {
  for (std::uintptr_t value = 4; value < (1U << 16); value += 4) {
    auto* handle = reinterpret_cast<HANDLE>(value);
    std::wstring path(4096, L'\0');
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      continue;
    }
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length > 0 && length < path.size()) {
      path.resize(length);
      if (path.ends_with((folder.filename() / name).wstring())) {
        return handle;
      }
    }
  }
  return nullptr;
}

// A process that is killed has its handles closed by the system, and
// nothing deletes by name. The new file is marked to go with its handle
// until it is the output: after each step of the save, and after a rename
// refused while another program held the output, closing its handle the way
// a kill does leaves nothing beside the output.
TEST_F(Windows, NewFileGoesWithItsHandleUntilItIsTheOutput) {
  const Bytes image = Converted(input_);
  struct Stage {
    const char* name;
    int steps;  // MakeNewFile, GiveOldIdentity, WriteNewFile, PutInPlace (refused)
  };
  for (const Stage& stage : {Stage{"made", 1}, Stage{"given the old identity", 2}, Stage{"written", 3},
                             Stage{"refused the rename", 4}}) {
    SCOPED_TRACE(stage.name);
    WriteBytes(dir_ / "out", Pattern(10, 3));
    HANDLE holder = stage.steps == 4 ? HoldOutput(0) : INVALID_HANDLE_VALUE;
    const std::unique_ptr<System> system = PlatformSystem();
    std::unique_ptr<Output> output;
    std::wstring target;
    ASSERT_TRUE(system->FindOutput((dir_ / "out").wstring().c_str(), output, target).ok());
    ASSERT_TRUE(output->MakeNewFile(Naming::Fresh).ok());
    if (stage.steps >= 2) {
      const Identity given = output->GiveOldIdentity();
      ASSERT_TRUE(given.owner.ok() && given.mode.ok() && given.access_list.ok() && given.label.ok());
    }
    if (stage.steps >= 3) {
      ASSERT_TRUE(output->WriteNewFile(ByteSpan(image.data(), image.size())).ok());
    }
    if (stage.steps >= 4) {
      ASSERT_FALSE(output->PutInPlace(Replacing::Plain).ok()) << "the holder did not stop the rename";
      CloseHandle(holder);
    }
    std::set<std::string> names = dir_.Names();
    names.erase("out");
    ASSERT_EQ(names.size(), 1U) << "no new file beside the output";
    HANDLE handle = HandleOn(dir_.path(), *names.begin());
    ASSERT_NE(handle, nullptr) << "no handle on the new file";

    ASSERT_NE(CloseHandle(handle), 0);
    (void)output.release();  // killed: its cleanup never runs

    EXPECT_EQ(dir_.Names(), std::set<std::string>{"out"});
    EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
  }
}

// Near Windows' limit of 32767 characters the output's path fits, but its
// temporary file's beside it does not: the reason says so, and nothing is
// made. (The folders need not exist for that to show.)
TEST_F(Windows, ATemporaryNameTooLongForWindowsSaysSo) {
  std::wstring path = L"\\\\?\\" + fs::absolute(dir_.path()).wstring();
  while (path.size() < 32767 - 250) {
    path += L"\\" + std::wstring(200, L'd');
  }
  const std::wstring name = L"\\out.bin";  // shorter than a temporary name
  path += L"\\" + std::wstring(32760 - path.size() - 1 - name.size(), L'e') + name;
  ASSERT_EQ(path.size(), 32760U);
  const std::unique_ptr<System> system = PlatformSystem();
  std::unique_ptr<Output> output;
  std::wstring target;
  const Status found = system->FindOutput(path.c_str(), output, target);
  ASSERT_TRUE(found.ok()) << ErrorText(found).size();

  const Status made = output->MakeNewFile(Naming::Fresh);

  EXPECT_FALSE(made.ok());
  EXPECT_TRUE(ErrorText(made) == L"the name is too long for a temporary file beside it")
      << ErrorText(made).size();
  EXPECT_TRUE(dir_.Names().empty());
}

// The NUL device takes the image; that it cannot be flushed is no failure.
TEST_F(Windows, NulDeviceAsOutput) {
  WriteBytes(dir_ / "in", input_);
  const WindowsOutcome outcome = RunHere({L"in", L"NUL"});
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

// ----- the output keeps its name, attributes and place -----

// A short 8.3 name, or another letter case, reaches the file; the file keeps
// the name it has.
TEST_F(Windows, OutputKeepsItsOwnNameWhateverNameReachedIt) {
  WriteBytes(dir_ / "in", input_);
  const fs::path long_name = dir_ / "long output name.binary";
  WriteBytes(long_name, Pattern(10, 3));
  std::wstring short_name(MAX_PATH, L'\0');
  const DWORD length = GetShortPathNameW(long_name.wstring().c_str(), short_name.data(), MAX_PATH);
  ASSERT_GT(length, 0U);
  short_name.resize(length);
  ASSERT_NE(fs::path(short_name).filename(), long_name.filename()) << "no short name here";

  for (const std::wstring& typed : {short_name, (dir_ / "LONG OUTPUT NAME.BINARY").wstring()}) {
    const WindowsOutcome outcome = RunHere({L"in", typed});
    EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "long output name.binary"}));
  }
  EXPECT_EQ(ReadBytes(long_name), Converted(input_));
}

TEST_F(Windows, HiddenAndSystemAttributesAreKept) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  const std::wstring out = (dir_ / "out").wstring();
  constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_NE(SetFileAttributesW(out.c_str(), Kept), 0);

  const WindowsOutcome outcome = RunHere({L"in", L"out"});

  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(GetFileAttributesW(out.c_str()) & Kept, Kept);
  SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// While another program holds the output without sharing, the tool waits
// for it; killed then, it leaves nothing beside the output.
TEST_F(Windows, KillDuringTheWaitForTheOutputLeavesNothing) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  HANDLE held = HoldOutput(0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const WindowsOutcome outcome = RunWindowsTool(dir_.path(), {L"in", L"out"}, 900);
  CloseHandle(held);

  EXPECT_FALSE(outcome.finished) << "the run ended before the kill: " << outcome.err;
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
  EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
}

// A program that glances at the output while it is saved (an indexer, a
// virus scanner, a preview) opens it sharing read, write and delete, and
// reads it slowly: it reads one whole file, the old one, and the output is
// the new image once the tool says so. The tool starts while the program
// holds the output, and the program lets go only after the tool has made its
// new file and has had time to try the rename.
TEST_F(Windows, AProgramReadingTheOutputSharingDeleteReadsOneWholeFile) {
  WriteBytes(dir_ / "in", input_);
  const Bytes old = Pattern(ImageSize, 5);
  WriteBytes(dir_ / "out", old);
  HANDLE reader = HoldOutput(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Bytes seen(ImageSize);
  DWORD got = 0;
  ASSERT_NE(ReadFile(reader, seen.data(), ImageSize / 2, &got, nullptr), 0);
  ASSERT_EQ(got, ImageSize / 2);

  std::atomic<bool> new_file_seen{false};
  std::thread program([&] {
    for (int look = 0; look < 1000 && !new_file_seen.load(); ++look) {
      new_file_seen.store(dir_.Names().size() > 2);
      Sleep(5);
    }
    Sleep(300);
    DWORD rest = 0;
    ReadFile(reader, seen.data() + ImageSize / 2, ImageSize / 2, &rest, nullptr);
    got += rest;
    CloseHandle(reader);
  });
  const WindowsOutcome outcome = RunHere({L"in", L"out"});
  program.join();

  EXPECT_TRUE(new_file_seen.load()) << "the tool made no new file while the output was held";
  EXPECT_EQ(got, ImageSize);
  EXPECT_TRUE(seen == old || seen == Converted(input_)) << "the program read part of each";
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", "out"}));
}

// The rename is one step: a program that opens the output again and again
// while it is saved never finds it missing.
TEST_F(Windows, ReaderNeverFindsTheOutputMissing) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  const std::wstring out = (dir_ / "out").wstring();
  std::atomic<bool> saving{true};
  std::atomic<int> missing{0};
  std::atomic<int> opened{0};
  std::thread reader([&] {
    while (saving.load()) {
      HANDLE file =
          CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        ++opened;
      } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        ++missing;
      }
    }
  });
  for (int save = 0; save < 20; ++save) {
    const WindowsOutcome outcome = RunHere({L"in", L"out"});
    EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  }
  saving.store(false);
  reader.join();
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

// ----- how the tool is started -----

class StartedBy : public Windows, public ::testing::WithParamInterface<DWORD> {};

// A program that starts the tool with a console of its own, a hidden one or
// none: two paths are two paths, and the tool never waits.
TEST_P(StartedBy, AProgramConvertsTwoFilesAndEnds) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  const WindowsOutcome outcome = RunWindowsTool(dir_.path(), {L"in", L"out"}, 30000, GetParam());
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
}

INSTANTIATE_TEST_SUITE_P(Flags, StartedBy,
                         ::testing::Values(CREATE_NO_WINDOW, CREATE_NEW_CONSOLE, DETACHED_PROCESS),
                         [](const auto& info) {
                           return info.param == CREATE_NO_WINDOW     ? std::string("NoWindow")
                                  : info.param == CREATE_NEW_CONSOLE ? std::string("NewConsole")
                                                                     : std::string("Detached");
                         });

// Started by Explorer with a console of its own: two existing files are a
// drop, and are refused.
TEST_F(Windows, ExplorerAsTheParentMakesTwoFilesADrop) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  const fs::path folder = dir_ / "shell";
  fs::create_directory(folder);
  fs::copy_file(PAIRSWAP_LAUNCHER, folder / "explorer.exe");

  const WindowsOutcome outcome =
      RunWindowsTool(dir_.path(), {ToolPath(), L"in", L"out"}, 30000, 0, (folder / "explorer.exe").wstring());

  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 1U) << outcome.err;
  EXPECT_EQ(outcome.err, "pairswap: out: two files were dropped at once; drop one file at a time\n");
  EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
}

// Started by Explorer with one file dropped on it: that file is converted in
// place.
TEST_F(Windows, ExplorerWithOneFileDroppedConvertsItInPlace) {
  WriteBytes(dir_ / "in", input_);
  const fs::path folder = dir_ / "shell";
  fs::create_directory(folder);
  fs::copy_file(PAIRSWAP_LAUNCHER, folder / "explorer.exe");

  const WindowsOutcome outcome =
      RunWindowsTool(dir_.path(), {ToolPath(), L"in"}, 30000, 0, (folder / "explorer.exe").wstring());

  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "in"), Converted(input_));
}

}  // namespace
}  // namespace pairswap::testing
