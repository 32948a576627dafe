// The Windows binary and other programs at the output: its name and
// attributes are kept, a program holding it is waited for, one reading it
// reads one whole file, and the output is never missing.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool_windows.hpp"
#include "support/windows_fixture.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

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

// The manual: a replacement keeps the old file's hidden, system, archive and
// not-indexed attributes, exactly as it has them: one the old file lacks the
// new file does not gain (Windows makes every new file an archive). As the
// system shows them: Wine shows every file as an archive, and keeps no
// not-indexed attribute.
TEST_F(Windows, HiddenAndSystemAttributesAreKept) {
  constexpr DWORD Kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  WriteBytes(dir_ / "in", input_);
  for (const DWORD old :
       {DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED}, DWORD{FILE_ATTRIBUTE_NORMAL}}) {
    SCOPED_TRACE(old);
    WriteBytes(dir_ / "out", Pattern(10, 3));
    const std::wstring out = (dir_ / "out").wstring();
    ASSERT_NE(SetFileAttributesW(out.c_str(), old), 0);
    const DWORD shown = GetFileAttributesW(out.c_str());
    ASSERT_EQ(shown & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

    const WindowsOutcome outcome = RunHere({L"in", L"out"});

    EXPECT_EQ(outcome.exit_code, 0U) << outcome.err;
    EXPECT_EQ(GetFileAttributesW(out.c_str()) & Kept, shown & Kept);
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input_));
  }
}

// How long the tool tries the rename again while another program holds
// the output, as the manual promises it: "the tool then tries again for
// about a second" (docs/pairswap.1, where it speaks of programs that have
// the output open). The wait starts once the new file is written beside the
// output.
constexpr DWORD DocumentedWaitMs = 1000;
// The kill comes this long after the new file appears: within the wait,
// with a quarter of it left for a slow machine. Were the wait shorter than
// this, the run would end refused before the kill and the test would fail.
constexpr DWORD KillIntoTheWaitMs = DocumentedWaitMs * 3 / 4;

// While another program holds the output without sharing, the tool waits
// for it; killed then, it leaves nothing beside the output.
TEST_F(Windows, KillDuringTheWaitForTheOutputLeavesNothing) {
  WriteBytes(dir_ / "in", input_);
  WriteBytes(dir_ / "out", Pattern(10, 3));
  HANDLE held = HoldOutput(0);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  bool new_file_seen = false;

  const WindowsOutcome outcome = RunWindowsToolEndedAfter(
      dir_.path(), {L"in", L"out"}, [this] { return dir_.Names().size() > 2; }, KillIntoTheWaitMs,
      new_file_seen);
  CloseHandle(held);

  EXPECT_TRUE(new_file_seen) << "no new file appeared beside the held output";
  EXPECT_FALSE(outcome.finished) << "the run ended within " << KillIntoTheWaitMs
                                 << " ms of its new file, before the kill: " << outcome.err;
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

}  // namespace
}  // namespace pairswap::testing
