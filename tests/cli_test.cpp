// The command line against the built binary: what lands where, what is
// refused, and that a refused run changes no file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "image/image.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"

namespace fs = std::filesystem;

namespace pairswap::testing {
namespace {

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

struct Form {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string result;  // where the image lands
};

class Forms : public Cli, public ::testing::WithParamInterface<Form> {};

TEST_P(Forms, WriteTheImageToTheRightFileAndNothingElse) {
  const Form& form = GetParam();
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

INSTANTIATE_TEST_SUITE_P(CommandLines, Forms,
                         ::testing::Values(Form{"TwoFiles", {"in", "out"}, "in", "out"},
                                           Form{"InPlace", {"in"}, "in", "in"},
                                           Form{"EmptyOutputMeansInPlace", {"in", ""}, "in", "in"},
                                           Form{"SamePathTwice", {"in", "in"}, "in", "in"},
                                           Form{"DashesArePaths", {"-in", "--out"}, "-in", "--out"}),
                         [](const auto& info) { return info.param.name; });

class Lengths : public Cli, public ::testing::WithParamInterface<std::size_t> {};

// Empty makes a blank image; a full image leaves the load's end-of-file check
// to decide that nothing more follows.
TEST_P(Lengths, AreAllAccepted) {
  const Bytes input = Pattern(GetParam());
  WriteBytes(dir_ / "in", input);
  WriteBytes(dir_ / "out", Pattern(2 * ImageSize, 9));  // longer: must end up cut

  const Outcome outcome = RunHere({"in", "out"});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input));
}

INSTANTIATE_TEST_SUITE_P(Inputs, Lengths, ::testing::Values(0, 1, ImageSize));

// ----- refusals -----

TEST_F(Cli, UsageErrorsTouchNothing) {
  WriteBytes(dir_ / "a", Pattern(10));
  WriteBytes(dir_ / "b", Pattern(20));
  const auto before = Snapshot();
  const std::vector<std::vector<std::string>> lines{{}, {""}, {"", "b"}, {"a", "b", "a"}};
  for (const auto& args : lines) {
    const Outcome outcome = RunHere(args);
    EXPECT_EQ(outcome.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(outcome.err.starts_with("usage: pairswap INPUT [OUTPUT]\n")) << outcome.err;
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
        Refusal{"OutputInMissingDirectory",
                {"in", "none/out"},
                "pairswap: none/out: No such file or directory\n"}),
    [](const auto& info) { return info.param.name; });

// ----- streams as input -----

TEST_F(Cli, ReadsAPipeThatDeliversLessThanAskedPerRead) {
  const Bytes input = Pattern(300001);  // more than a pipe holds at once
  ToolRun run = RunIn(dir_.path(), {"/dev/stdin", "out"});
  run.stdin_bytes = input;
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "out"), Converted(input));
}

TEST_F(Cli, RefusesAPipeThatDeliversMoreThanAnImage) {
  ToolRun run = RunIn(dir_.path(), {"/dev/stdin", "out"});
  run.stdin_bytes = Pattern(ImageSize + 1);
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: /dev/stdin: larger than 524288 bytes\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// ----- what the replaced output keeps -----

TEST_F(Cli, ReplacedOutputKeepsItsPermissionBits) {
  WriteBytes(dir_ / "in", Pattern(5));
  WriteBytes(dir_ / "out", Pattern(5), 0604);
  ASSERT_EQ(RunHere({"in", "out"}).exit_code, 0);
  EXPECT_EQ(fs::status(dir_ / "out").permissions(), static_cast<fs::perms>(0604));
}

TEST_F(Cli, NewOutputGetsTheUsualModeLessTheUmask) {
  WriteBytes(dir_ / "in", Pattern(5));
  for (const mode_t mask : {0000, 0027}) {
    fs::remove(dir_ / "out");
    ToolRun run = RunIn(dir_.path(), {"in", "out"});
    run.umask = mask;
    ASSERT_EQ(RunTool(run).exit_code, 0);
    EXPECT_EQ(fs::status(dir_ / "out").permissions(), static_cast<fs::perms>(0666 & ~mask)) << mask;
  }
}

TEST_F(Cli, LinkedOutputKeepsItsLinksAndItsTargetIsReplaced) {
  const Bytes input = Pattern(999);
  WriteBytes(dir_ / "in", input);
  fs::create_directory(dir_ / "sub");
  WriteBytes(dir_ / "sub" / "image", Pattern(3));
  fs::create_symlink("image", dir_ / "sub" / "near");  // relative to its own directory
  fs::create_symlink("sub/near", dir_ / "far");

  ASSERT_EQ(RunHere({"in", "far"}).exit_code, 0);

  EXPECT_TRUE(fs::is_symlink(dir_ / "far"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "near"));
  EXPECT_EQ(ReadBytes(dir_ / "sub" / "image"), Converted(input));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"far", "in", "sub"}));
}

TEST_F(Cli, InPlaceThroughALinkReplacesTheTarget) {
  const Bytes input = Pattern(4);
  WriteBytes(dir_ / "image", input);
  fs::create_symlink(dir_ / "image", dir_ / "link");  // absolute
  ASSERT_EQ(RunHere({"link"}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadBytes(dir_ / "image"), Converted(input));
}

TEST_F(Cli, DanglingLinkGetsItsTargetCreated) {
  WriteBytes(dir_ / "in", Pattern(4));
  fs::create_symlink("made", dir_ / "link");
  ASSERT_EQ(RunHere({"in", "link"}).exit_code, 0);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(ReadBytes(dir_ / "made"), Converted(Pattern(4)));
}

// ----- outputs that are not regular files: written directly, never replaced -----

TEST_F(Cli, FifoOutputIsWrittenIntoNotReplaced) {
  const Bytes input = Pattern(12345);
  WriteBytes(dir_ / "in", input);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = ReadBytes(dir_ / "fifo"); });

  const Outcome outcome = RunHere({"in", "fifo"});
  reader.join();

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(received, Converted(input));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
}

struct Device {
  const char* name;
  unsigned minor;  // of the memory devices, major 1
  int exit_code;
  std::string message;
};

class Devices : public Cli, public ::testing::WithParamInterface<Device> {};

// Private nodes in the scratch directory: a faulty build run as root must
// not be able to replace the system's own.
TEST_P(Devices, AreWrittenDirectlyAndStayDevices) {
  if (!IsRoot()) {
    GTEST_SKIP() << "making device nodes needs root";
  }
  const Device& device = GetParam();
  ASSERT_EQ(mknod((dir_ / device.name).c_str(), S_IFCHR | 0666, makedev(1, device.minor)), 0);
  WriteBytes(dir_ / "in", Pattern(10));

  const Outcome outcome = RunHere({"in", device.name});

  EXPECT_EQ(outcome.exit_code, device.exit_code);
  EXPECT_EQ(outcome.err, device.message);
  EXPECT_TRUE(fs::is_character_file(dir_ / device.name));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"in", device.name}));
}

INSTANTIATE_TEST_SUITE_P(MemoryDevices, Devices,
                         ::testing::Values(Device{"null", 3, 0, ""},
                                           Device{"full", 7, 1, "pairswap: full: No space left on device\n"}),
                         [](const auto& info) { return info.param.name; });

// ----- standard output and descriptors as the output -----

class Streams : public Cli, public ::testing::WithParamInterface<const char*> {};

// The link chain of /dev/stdout ends at a pipe, which has no path: the pipe
// is written as it is.
TEST_P(Streams, IntoAPipe) {
  const Bytes input = Pattern(2345);
  WriteBytes(dir_ / "in", input);
  const Outcome outcome = RunHere({"in", GetParam()});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(Bytes(outcome.out.begin(), outcome.out.end()), Converted(input));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"in"});
}

// With the shell's redirection, the file it opened gets the image.
TEST_P(Streams, RedirectedToAFile) {
  const Bytes input = Pattern(99);
  WriteBytes(dir_ / "in", input);
  ToolRun run = RunIn(dir_.path(), {"in", GetParam()});
  run.wrapper = {"sh", "-c", "exec \"$@\" > redirected", "sh"};
  const Outcome outcome = RunTool(run);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(ReadBytes(dir_ / "redirected"), Converted(input));
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, Streams,
                         ::testing::Values("/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '/');
                           return name;
                         });

// ----- messages -----

// A path's control bytes are shown escaped: one line, nothing that drives
// the terminal. UTF-8 passes as it is.
TEST_F(Cli, MessageIsOneLineWhateverThePathHolds) {
  const Outcome outcome = RunHere({"no\nsuch\x1b]0;title\x07\x7f\xc3\xa9"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, "pairswap: no\\nsuch\\x1b]0;title\\x07\\x7f\xc3\xa9: No such file or directory\n");
}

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
  // Converted, then converted again in place: the swap undoes itself.
  Bytes twice = Converted(input);
  SwapBytePairs(*reinterpret_cast<ImageBuffer*>(twice.data()));
  EXPECT_EQ(deep.Read("o"), twice);
  EXPECT_EQ(deep.Names(), std::set<std::string>{"o"});
}

}  // namespace
}  // namespace pairswap::testing
