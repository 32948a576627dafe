// The command line against the built binary: what lands where, that a
// refused run changes no file, that every message is one line, and paths as
// long as the system allows.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>

#include "image/image.hpp"
#include "support/forms.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

class Cli : public ::testing::Test {
 protected:
  Outcome RunHere(std::vector<std::string> args) { return RunTool(RunIn(dir_.path(), std::move(args))); }

  // Every regular file in the scratch directory with its content.
  [[nodiscard]] std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    for (const auto& name : dir_.Names()) {
      if (fs::is_regular_file(dir_ / name)) {
        files[name] = ReadBytes(dir_ / name);
      }
    }
    return files;
  }

  ScratchDir dir_;
};

// ----- conversions that work -----

class Forms : public Cli, public ::testing::WithParamInterface<CommandLineForm> {};

TEST_P(Forms, WriteTheImageToTheRightFileAndNothingElse) {
  const CommandLineForm& form = GetParam();
  const Bytes input = Pattern(1001);
  WriteBytes(dir_ / form.input, input);

  const Outcome outcome = RunHere(form.args);

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadBytes(dir_ / form.result), Converted(input));
  if (form.result != form.input) {
    EXPECT_EQ(ReadBytes(dir_ / form.input), input);
  }
  std::set<std::string> expected{form.input, form.result};
  EXPECT_EQ(dir_.Names(), expected);  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Forms, ::testing::ValuesIn(CommandLineForms),
                         [](const auto& info) { return info.param.name; });

// ----- refusals -----

TEST_F(Cli, UsageErrorsTouchNothing) {
  WriteBytes(dir_ / "a", Pattern(10));
  WriteBytes(dir_ / "b", Pattern(20));
  const auto before = Snapshot();
  const std::string usage = "usage: pairswap INPUT [OUTPUT]\n";
  const std::string split = "a path with spaces goes between quotes\n" + usage;
  const std::vector<std::pair<std::vector<std::string>, std::string>> lines{
      {{}, usage},
      {{""}, usage},
      {{"", "b"}, usage},
      {{"a", "b", "a"}, "pairswap: 3 arguments were given; " + split},
      {{"my", "images/a", "my", "images/b"}, "pairswap: 4 arguments were given; " + split}};
  for (const auto& [args, starts] : lines) {
    const Outcome outcome = RunHere(args);
    EXPECT_EQ(outcome.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(outcome.err.starts_with(starts)) << outcome.err;
    EXPECT_EQ(Snapshot(), before);
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

class Refusals : public Cli, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, ExitOneWithAReasonAndChangeNothing) {
  WriteBytes(dir_ / "in", Pattern(1001));
  WriteBytes(dir_ / "big", Pattern(ImageSize + 1));
  WriteBytes(dir_ / "old", Pattern(77));
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("none/out", dir_ / "link");
  const auto before = Snapshot();
  const auto names = dir_.Names();

  const Outcome outcome = RunHere(GetParam().args);

  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, GetParam().message);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(dir_.Names(), names);
  EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, Refusals,
    ::testing::Values(
        Refusal{"MissingInput", {"missing", "old"}, "pairswap: missing: No such file or directory\n"},
        Refusal{"MissingInputInPlace", {"missing"}, "pairswap: missing: No such file or directory\n"},
        Refusal{"DirectoryInput", {"sub", "old"}, "pairswap: sub: Is a directory\n"},
        Refusal{"OversizeInput", {"big", "old"}, "pairswap: big: larger than 524288 bytes\n"},
        Refusal{"OversizeInputInPlace", {"big"}, "pairswap: big: larger than 524288 bytes\n"},
        Refusal{"DirectoryOutput", {"in", "sub"}, "pairswap: sub: Is a directory\n"},
        Refusal{"LinkIntoAMissingDirectory",
                {"in", "link"},
                "pairswap: link: its target none/out: No such file or directory\n"},
        Refusal{"OutputInMissingDirectory",
                {"in", "none/out"},
                "pairswap: none/out: No such file or directory\n"}),
    [](const auto& info) { return info.param.name; });

// ----- messages -----

struct Shown {
  const char* name;
  std::string path;
  std::string shown;
};

class Messages : public Cli, public ::testing::WithParamInterface<Shown> {};

// A path's control characters are shown escaped, in quotes: one line,
// nothing that drives the terminal, and no path that reads as another or as
// a link's target. Plain UTF-8 text passes as it is.
TEST_P(Messages, AreOneLineAndDriveNoTerminal) {
  const Outcome outcome = RunHere({GetParam().path});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: " + GetParam().shown + ": No such file or directory\n");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Messages,
    ::testing::Values(Shown{"C0AndDel", "no\nsuch\x1b]0;title\x07\x7f",
                            "\"no\\nsuch\\x1b]0;title\\x07\\x7f\""},
                      Shown{"Utf8", "\xc3\xa9t\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80",
                            "\xc3\xa9t\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80"},
                      Shown{"C1InUtf8",
                            "a\xc2\x9b"
                            "31mb\xc2\x85",
                            "\"a\\xc2\\x9b31mb\\xc2\\x85\""},
                      Shown{"LoneC1Byte",
                            "a\x9b"
                            "31m\x80",
                            "\"a\\x9b31m\\x80\""},
                      Shown{"InvalidBytes", "a\xe9\xff", "\"a\\xe9\\xff\""},
                      Shown{"CutShortBeforeC1", "\xe2\x9b", "\"\\xe2\\x9b\""},
                      Shown{"RightToLeftOverride",
                            "a\xe2\x80\xae"
                            "b",
                            "\"a\\xe2\\x80\\xaeb\""},
                      Shown{"EscapeAsText", "a\\x1b\\n", "a\\x1b\\n"},
                      Shown{"EscapeAsTextBesideAControl", "a\\x1b\x1b", "\"a\\\\x1b\\x1b\""},
                      Shown{"LooksLikeALinkTarget", "a: its target none/b", "\"a: its target none/b\""},
                      Shown{"LeadingQuote", "\"a\"", "\"\\\"a\\\"\""}, Shown{"QuoteInside", "a\"b", "a\"b"},
                      Shown{"TrailingSpace", "a ", "\"a \""}),
    [](const auto& info) { return info.param.name; });

// Every argument is a path; a missing one that looks like an option says
// how to get the usage text.
TEST_F(Cli, MissingInputThatLooksLikeAnOptionPointsToTheUsage) {
  for (const std::string option : {"--help", "-h", "--version"}) {
    const Outcome outcome = RunHere({option});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.err,
              "pairswap: " + option +
                  ": No such file or directory (every argument is a file name; run pairswap alone "
                  "for its usage)\n");
  }
  EXPECT_EQ(dir_.Names(), std::set<std::string>{});
}

// ----- long paths -----

// A chain of folders too deep to name from the root in one path: made,
// read and removed one level at a time, relative to the one above.
class DeepFolder {
 public:
  DeepFolder(const fs::path& top, const std::vector<std::string>& names) : names_(names) {
    levels_.push_back(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& name : names_) {
      EXPECT_EQ(mkdirat(levels_.back(), name.c_str(), 0700), 0);
      levels_.push_back(openat(levels_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  ~DeepFolder() {
    for (std::size_t level = names_.size(); level > 0; --level) {
      if (DIR* entries = fdopendir(dup(levels_[level]))) {
        while (const dirent* entry = readdir(entries)) {
          unlinkat(levels_[level], entry->d_name, 0);
        }
        closedir(entries);
      }
      close(levels_[level]);
      unlinkat(levels_[level - 1], names_[level - 1].c_str(), AT_REMOVEDIR);
    }
    close(levels_[0]);
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  // The names in the deepest folder, and the content of one of them.
  [[nodiscard]] std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* entries = fdopendir(dup(levels_.back()))) {
      while (const dirent* entry = readdir(entries)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
          names.insert(entry->d_name);
        }
      }
      closedir(entries);
    }
    return names;
  }
  [[nodiscard]] Bytes Read(const std::string& name) const {
    const int fd = openat(levels_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes bytes(2 * ImageSize);
    const ssize_t got = fd < 0 ? -1 : read(fd, bytes.data(), bytes.size());
    close(fd);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  std::vector<std::string> names_;
  std::vector<int> levels_;
};

// An output path just short of PATH_MAX with a one-letter name: the new file
// is made beside it relative to its folder, so the save works wherever the
// path itself is valid.
TEST_F(Cli, OutputPathNearTheLimitWorks) {
  std::vector<std::string> names;
  std::string output;
  while (output.size() < 4088 - 201) {
    names.emplace_back(200, static_cast<char>('a' + names.size()));
    output += names.back() + "/";
  }
  names.emplace_back(4088 - output.size(), 'z');
  output += names.back() + "/o";
  ASSERT_EQ(output.size(), 4090U);
  const DeepFolder deep(dir_.path(), names);
  const Bytes input = Pattern(50);
  WriteBytes(dir_ / "in", input);

  for (const auto& args : {std::vector<std::string>{"in", output}, std::vector<std::string>{output}}) {
    const Outcome outcome = RunHere(args);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  }
  // Converted, then converted again in place.
  EXPECT_EQ(deep.Read("o"), Converted(Converted(input)));
  EXPECT_EQ(deep.Names(), std::set<std::string>{"o"});
}

}  // namespace
}  // namespace pairswap::testing
