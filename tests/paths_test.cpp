// What is done to paths the same way on every platform: splitting off the
// folder, naming the new file, and Windows' long-path prefix.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "os/fresh_name.hpp"
#include "os/path.hpp"
#include "os/windows/long_path_windows.hpp"

namespace pairswap {
namespace {

// Checks functions that work on the text of a path, mostly by tables of an input and the exact
// result expected. Splitting takes its rules as an argument, so the rows for both systems run
// wherever the tests are built. The later tables follow a full Windows path through its forms:
// plain, with the long-path prefix, in the system's own form, and back to plain from a link's
// target. The rest checks widening, the names for new files and the telling of streams.
struct Split {
  PathRules rules;
  const char* path;
  const char* folder;
  const char* name;
};

class Splits : public ::testing::TestWithParam<Split> {};

TEST_P(Splits, GiveTheFolderAndTheName) {
  const Split& split = GetParam();
  const BasicPathParts<char> parts = SplitPathBy<char>(split.path, split.rules);
  EXPECT_EQ(parts.folder, split.folder);
  EXPECT_EQ(parts.name, split.name);
  if (split.rules == NativeRules) {  // the platform's own, in its own characters
    // Reached by the rows whose rules are the platform's own; the other system's rows stop at
    // SplitPathBy.
    const PathParts native = SplitPath(Widen(split.path));
    EXPECT_TRUE(native.folder == Widen(split.folder));
    EXPECT_TRUE(native.name == Widen(split.name));
  }
}

constexpr PathRules Posix = PathRules::Posix;
constexpr PathRules Windows = PathRules::Windows;

// A path with no slash has the folder ".", and one that ends in a slash has the name ".". Repeated
// slashes before the name are dropped from the folder ("a//b" gives "a"), but a root keeps one
// ("//a" gives "/"). Backslash and colon are ordinary characters here.
INSTANTIATE_TEST_SUITE_P(Posix, Splits,
                         ::testing::Values(Split{Posix, "out.bin", ".", "out.bin"},
                                           Split{Posix, "a/b/out", "a/b", "out"},
                                           Split{Posix, "/out", "/", "out"}, Split{Posix, "dir/", "dir", "."},
                                           Split{Posix, "/", "/", "."}, Split{Posix, "a//b", "a", "b"},
                                           Split{Posix, "//", "/", "."}, Split{Posix, "//a", "/", "a"},
                                           Split{Posix, "a\\b", ".", "a\\b"}, Split{Posix, "C:", ".", "C:"}));

// Roots stay whole: "C:" is the drive's current folder, "C:\" its root.
INSTANTIATE_TEST_SUITE_P(
    Windows, Splits,
    ::testing::Values(
        Split{Windows, "C:\\images\\rom.bin", "C:\\images", "rom.bin"},
        Split{Windows, "C:\\images/rom.bin", "C:\\images", "rom.bin"},
        Split{Windows, "C:\\dir\\file.bin:stream", "C:\\dir", "file.bin:stream"},
        Split{Windows, "rom.bin", ".", "rom.bin"}, Split{Windows, "dir\\\\rom.bin", "dir", "rom.bin"},
        Split{Windows, "dir\\", "dir", "."}, Split{Windows, "C:\\rom.bin", "C:\\", "rom.bin"},
        Split{Windows, "C:\\", "C:\\", "."}, Split{Windows, "C:/", "C:/", "."},
        Split{Windows, "C:rom.bin", "C:", "rom.bin"}, Split{Windows, "C:", "C:", "."},
        Split{Windows, "C:dir\\rom.bin", "C:dir", "rom.bin"}, Split{Windows, "\\rom.bin", "\\", "rom.bin"},
        Split{Windows, "\\\\server\\share\\rom.bin", "\\\\server\\share\\", "rom.bin"},
        Split{Windows, "\\\\server\\share\\dir\\rom.bin", "\\\\server\\share\\dir", "rom.bin"},
        Split{Windows, "\\\\server\\share\\", "\\\\server\\share\\", "."},
        Split{Windows, "\\\\server\\share", "\\\\server\\share", "."},
        Split{Windows, "//server/share/rom.bin", "//server/share/", "rom.bin"},
        Split{Windows, "\\\\", "\\\\", "."}, Split{Windows, "\\\\?\\C:\\rom.bin", "\\\\?\\C:\\", "rom.bin"},
        Split{Windows, "\\\\?\\C:\\dir\\rom.bin", "\\\\?\\C:\\dir", "rom.bin"},
        Split{Windows, "\\\\?\\UNC\\server\\share\\rom.bin", "\\\\?\\UNC\\server\\share\\", "rom.bin"},
        Split{Windows, "\\\\?\\unc\\server\\share", "\\\\?\\unc\\server\\share", "."},
        Split{Windows, "\\\\.\\COM1", "\\\\.\\COM1", "."}));

// Bytes past 0x7F keep their number in the wider characters of Windows.
TEST(Widen, TakesBytesAsUnsigned) {
  // Where char is signed, 0xE9 is -23, and widening it as it stands to 16 bits would give 0xFFE9.
  const Path wide = Widen("a\xe9\xff");
  ASSERT_EQ(wide.size(), 3U);
  // The cast lets one check serve both widths: a signed PathChar of one byte would otherwise
  // compare as a negative number.
  EXPECT_EQ(static_cast<std::make_unsigned_t<PathChar>>(wide[1]), 0xE9U);
  EXPECT_EQ(static_cast<std::make_unsigned_t<PathChar>>(wide[2]), 0xFFU);
}

// Hidden, in the same folder, and a different name at every try, for as
// many tries as the save makes (100): the exclusive create of the caller
// then finds a free one.
TEST(TempNames, AreHiddenAndDifferAtEachAttempt) {
  constexpr std::size_t Tries = 100;
  FreshNames fresh(12345);
  std::set<Path> names;
  for (std::size_t attempt = 0; attempt < Tries; ++attempt) {
    const Path name = fresh.Next();
    EXPECT_TRUE(name.starts_with(Widen(".pairswap-")));
    // Neither separator may occur, whatever the platform, or the name would point into another
    // folder than the output's.
    EXPECT_EQ(name.find(PathChar{'/'}), Path::npos);
    EXPECT_EQ(name.find(PathChar{'\\'}), Path::npos);
    names.insert(name);
  }
  // The set drops repeats, so it reaches this size only if no two tries gave the same name.
  EXPECT_EQ(names.size(), Tries);
  // The attempt is the same in both calls, so the first argument alone must make the names differ.
  EXPECT_NE(TempName(1, 0), TempName(2, 0));
}

struct LongPath {
  const char* name;
  std::wstring full;
  std::wstring expected;
};

class LongPaths : public ::testing::TestWithParam<LongPath> {};

TEST_P(LongPaths, GetThePrefixOnlyWhenTooLong) {
  EXPECT_EQ(WithLongPathPrefix(GetParam().full), GetParam().expected);
}

// 308 characters (1 + 150 + 1 + 150 + 6), enough to need the prefix behind any drive or share,
// though no single part is longer than 150.
const std::wstring Deep = L"\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b') + L"\\x.bin";

// The prefix starts at 260 characters: "C:\" and 256 more make 259 and stay plain, 257 more make
// 260 and get it. On a share, "\\?\UNC\" takes the place of the two leading backslashes. A path
// that has the prefix does not get a second one.
INSTANTIATE_TEST_SUITE_P(
    Windows, LongPaths,
    ::testing::Values(
        LongPath{"ShortDrivePath", L"C:\\images\\rom.bin", L"C:\\images\\rom.bin"},
        LongPath{"LongDrivePath", L"C:" + Deep, L"\\\\?\\C:" + Deep},
        LongPath{"ShortUncPath", L"\\\\server\\share\\rom.bin", L"\\\\server\\share\\rom.bin"},
        LongPath{"LongUncPath", L"\\\\server\\share" + Deep, L"\\\\?\\UNC\\server\\share" + Deep},
        LongPath{"AlreadyPrefixed", L"\\\\?\\C:" + Deep, L"\\\\?\\C:" + Deep},
        LongPath{"JustUnderTheLimit", L"C:\\" + std::wstring(256, L'c'), L"C:\\" + std::wstring(256, L'c')},
        LongPath{"AtTheLimit", L"C:\\" + std::wstring(257, L'c'), L"\\\\?\\C:\\" + std::wstring(257, L'c')}),
    [](const auto& info) { return info.param.name; });

// The new file's path beside an output whose own path is just under the
// limit: the two together are past it, and get the prefix.
TEST(LongPaths, NewFileBesideAnOutputNearTheLimitGetsThePrefix) {
  // 243 characters. With "\out.bin" the output has 251 and is plain, but with a backslash and the
  // 20 characters of the new name it comes to 264.
  const std::wstring folder = L"C:\\" + std::wstring(240, L'd');
  const std::wstring output = folder + L"\\out.bin";
  // Without this the test would prove nothing about an output that is itself short enough.
  ASSERT_LT(output.size(), PlainPathLimit);
  const std::wstring made = SiblingPath(output, L".pairswap-abcdef.tmp");
  EXPECT_EQ(made, L"\\\\?\\" + folder + L"\\.pairswap-abcdef.tmp");
  EXPECT_EQ(SiblingPath(L"C:\\images\\rom.bin", L".new"), L"C:\\images\\.new");
  // The cut keeps the last backslash of Deep, so ".new" takes the place of "x.bin" and the prefix
  // stays as it was.
  EXPECT_EQ(SiblingPath(L"\\\\?\\C:" + Deep, L".new"),
            L"\\\\?\\C:" + Deep.substr(0, Deep.rfind(L'\\') + 1) + L".new");
}

struct NtForm {
  const char* name;
  std::wstring full;
  std::wstring nt;
};

class NtPaths : public ::testing::TestWithParam<NtForm> {};

TEST_P(NtPaths, NameTheSameFileForTheSystemsOwnCalls) { EXPECT_EQ(NtPath(GetParam().full), GetParam().nt); }

INSTANTIATE_TEST_SUITE_P(Windows, NtPaths,
                         ::testing::Values(NtForm{"Drive", L"C:\\a\\b.bin", L"\\??\\C:\\a\\b.bin"},
                                           NtForm{"Prefixed", L"\\\\?\\C:\\a\\b.bin", L"\\??\\C:\\a\\b.bin"},
                                           NtForm{"Unc", L"\\\\srv\\share\\b.bin",
                                                  L"\\??\\UNC\\srv\\share\\b.bin"},
                                           NtForm{"PrefixedUnc", L"\\\\?\\UNC\\srv\\share\\b.bin",
                                                  L"\\??\\UNC\\srv\\share\\b.bin"}),
                         [](const auto& info) { return info.param.name; });

// A symbolic link's target, from its reparse data's substitute name: a
// relative one from the link's own folder, whatever its prefix; an absolute
// one from the system's own form to a plain path.
struct LinkForm {
  const char* name;
  std::wstring link;
  std::wstring substitute;
  // Passed in beside the text, and decides whether the link's own folder is put in front of the
  // substitute name.
  bool relative;
  std::wstring target;
};

class LinkTargets : public ::testing::TestWithParam<LinkForm> {};

TEST_P(LinkTargets, AreFullPathsFromTheLinksFolder) {
  const LinkForm& form = GetParam();
  EXPECT_EQ(LinkTargetPath(form.link, form.substitute, form.relative), form.target);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LinkTargets,
    ::testing::Values(
        LinkForm{"Relative", L"C:\\d\\out", L"sub\\image.bin", true, L"C:\\d\\sub\\image.bin"},
        LinkForm{"RelativeUp", L"C:\\d\\e\\out", L"..\\image.bin", true, L"C:\\d\\e\\..\\image.bin"},
        LinkForm{"RelativeFromAPrefixedLink", L"\\\\?\\C:" + Deep, L"image.bin", true,
                 L"C:" + Deep.substr(0, Deep.rfind(L'\\') + 1) + L"image.bin"},
        LinkForm{"RelativeOnAShare", L"\\\\?\\UNC\\srv\\share\\out", L"image.bin", true,
                 L"\\\\srv\\share\\image.bin"},
        LinkForm{"Absolute", L"C:\\d\\out", L"\\??\\D:\\x\\image.bin", false, L"D:\\x\\image.bin"},
        LinkForm{"AbsoluteOnAShare", L"C:\\d\\out", L"\\??\\UNC\\srv\\share\\image.bin", false,
                 L"\\\\srv\\share\\image.bin"}),
    [](const auto& info) { return info.param.name; });

// A colon counts when it stands in the last part of the path. The drive's colon does not, with or
// without the prefix, nor does one in a folder's name, as in "C:\dir:x\file.bin".
TEST(Streams, AreToldFromDrivesAndFolders) {
  EXPECT_TRUE(NamesAStream(L"C:\\dir\\file.bin:stream"));
  EXPECT_TRUE(NamesAStream(L"\\\\?\\C:\\dir\\file.bin:stream:$DATA"));
  EXPECT_FALSE(NamesAStream(L"C:\\dir\\file.bin"));
  EXPECT_FALSE(NamesAStream(L"\\\\?\\C:\\dir\\file.bin"));
  EXPECT_FALSE(NamesAStream(L"C:\\dir:x\\file.bin"));
}

}  // namespace
}  // namespace pairswap
