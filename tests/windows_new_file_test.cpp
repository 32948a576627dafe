// The Windows save's new file, through the platform's own calls: marked to
// go with its handle until it is the output, its name left where it could
// not be marked, and a name too long for it said.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>

#include "files/files.hpp"
#include "image/image.hpp"
#include "os/system.hpp"
#include "support/scratch.hpp"
#include "support/windows_fixture.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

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
    PlatformSystem system;
    std::unique_ptr<Output> output;
    std::wstring target;
    ASSERT_TRUE(system->FindOutput((dir_ / "out").wstring().c_str(), output, target).ok());
    std::unique_ptr<NewFile> file;
    ASSERT_TRUE(output->MakeNewFile(Naming::Fresh, FirstAccess::OwnerOnly, file).ok());
    if (stage.steps >= 2) {
      const Identity given = file->GiveOldIdentity({});
      ASSERT_TRUE(given.mode.ok() && given.access_list.ok() && given.owner_matches && given.label_matches);
    }
    if (stage.steps >= 3) {
      ASSERT_TRUE(file->Write(ByteSpan(image.data(), image.size())).ok());
    }
    if (stage.steps >= 4) {
      ASSERT_TRUE(file->KeepOnClose().ok());
      ASSERT_FALSE(file->PutInPlace(Replacing::Plain).ok()) << "the holder did not stop the rename";
      CloseHandle(holder);
    }
    std::set<std::string> names = dir_.Names();
    names.erase("out");
    ASSERT_EQ(names.size(), 1U) << "no new file beside the output";
    HANDLE handle = HandleOn(dir_.path(), *names.begin());
    ASSERT_NE(handle, nullptr) << "no handle on the new file";

    ASSERT_NE(CloseHandle(handle), 0);
    (void)file.release();  // killed: its cleanup never runs
    (void)output.release();

    EXPECT_EQ(dir_.Names(), std::set<std::string>{"out"});
    EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
  }
}

// Let go of, a new file marked to go with its handle leaves nothing, and
// there is no name to remove.
TEST_F(Windows, AMarkedNewFileLeavesNoNameWhenLetGo) {
  WriteBytes(dir_ / "out", Pattern(10, 3));
  PlatformSystem system;
  std::unique_ptr<Output> output;
  std::wstring target;
  ASSERT_TRUE(system->FindOutput((dir_ / "out").wstring().c_str(), output, target).ok());
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(output->MakeNewFile(Naming::Fresh, FirstAccess::OwnerOnly, file).ok());
  ASSERT_EQ(dir_.Names().size(), 2U) << "no new file beside the output";

  EXPECT_EQ(file->Discard(), Discarded::NothingLeft);
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"out"});
  EXPECT_EQ(file->state(), NewFile::State::Gone) << "a name is said to be left where none is";
  EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
}

// A new file that the system would not mark to go with its handle keeps its
// name when it is let go of, and says so; removing the name then takes it,
// or says why not. A read-only attribute, set through the process's own
// handle, stands in for a file system that refuses the mark: after a rename
// refused by a holder, the mark cannot come back.
TEST_F(Windows, AnUnmarkedNewFileKeepsItsNameUntilItIsRemoved) {
  WriteBytes(dir_ / "out", Pattern(10, 3));
  PlatformSystem system;
  std::unique_ptr<Output> output;
  std::wstring target;
  ASSERT_TRUE(system->FindOutput((dir_ / "out").wstring().c_str(), output, target).ok());
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(output->MakeNewFile(Naming::Fresh, FirstAccess::OwnerOnly, file).ok());
  std::set<std::string> names = dir_.Names();
  names.erase("out");
  ASSERT_EQ(names.size(), 1U) << "no new file beside the output";
  const std::string name = *names.begin();
  HANDLE handle = HandleOn(dir_.path(), name);
  ASSERT_NE(handle, nullptr) << "no handle on the new file";
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  ASSERT_NE(SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic), 0);
  HANDLE holder = HoldOutput(0);
  ASSERT_TRUE(file->KeepOnClose().ok());
  ASSERT_FALSE(file->PutInPlace(Replacing::Plain).ok()) << "the holder did not stop the rename";
  CloseHandle(holder);

  ASSERT_EQ(file->Discard(), Discarded::NameLeft);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"out", name}));
  EXPECT_TRUE(file->Where().ends_with(fs::path(name).wstring()));
  EXPECT_FALSE(file->RemoveName().ok()) << "a read-only file was deleted";
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"out", name}));

  ASSERT_NE(SetFileAttributesW(file->Where().c_str(), FILE_ATTRIBUTE_NORMAL), 0);
  EXPECT_TRUE(file->RemoveName().ok());
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"out"});
  EXPECT_EQ(ReadBytes(dir_ / "out"), Pattern(10, 3));
}

// Near Windows' limit of 32767 characters the output's path fits, but its
// temporary file's beside it does not: the platform says so as Windows says
// a name too long, the save's message says which name, and nothing is made.
// (The folders need not exist for that to show.)
TEST_F(Windows, ATemporaryNameTooLongForWindowsSaysSo) {
  std::wstring path = L"\\\\?\\" + fs::absolute(dir_.path()).wstring();
  while (path.size() < 32767 - 250) {
    path += L"\\" + std::wstring(200, L'd');
  }
  const std::wstring name = L"\\out.bin";  // shorter than a temporary name
  path += L"\\" + std::wstring(32760 - path.size() - 1 - name.size(), L'e') + name;
  ASSERT_EQ(path.size(), 32760U);
  PlatformSystem system;
  std::unique_ptr<Output> output;
  std::wstring target;
  const Status found = system->FindOutput(path.c_str(), output, target);
  ASSERT_TRUE(found.ok()) << ErrorText(found).size();

  std::unique_ptr<NewFile> file;
  const Status made = output->MakeNewFile(Naming::Fresh, FirstAccess::OwnerOnly, file);
  EXPECT_TRUE(made.is(Failure::NameTooLong) && made.code == ERROR_FILENAME_EXCED_RANGE) << made.code;
  output.reset();

  const auto image = CreateImageBuffer();
  ASSERT_NE(image, nullptr);
  SavedNames names;
  const Status saved = SaveOutputImage(*system, path.c_str(), *image, names);
  EXPECT_TRUE(ErrorText(saved) == L"the name is too long for a temporary file beside it")
      << ErrorText(saved).size();
  EXPECT_TRUE(dir_.Names().empty());
}

}  // namespace
}  // namespace pairswap::testing
