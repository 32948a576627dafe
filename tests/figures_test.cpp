// The figures the documents tell users to compare with their programmer's:
// every Linux and macOS command that the README and the Linux archives'
// README give for a saved file prints what this file computes itself, with
// the system's awk and with the others a user may have (macOS's, BusyBox's);
// the PowerShell lines add as they do; and what the documents say each
// figure tells holds: the byte sum cannot tell the converted image from the
// input unconverted or converted twice, a word sum in the programmer's order
// can, and the converted image's low-byte-first sum is the unconverted
// input's high-byte-first one.
//
// A document marks each block of commands it gives with the figure each line
// prints, in order: "<!-- figures: byte sum, CRC32 -->" before the fence.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.hpp"

namespace pairswap {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr std::size_t ImageSize = 524288;

// ---- The figures, computed here ----

std::uint32_t ByteSum(const Bytes& bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : bytes) {
    sum += byte;
  }
  return sum;
}

// Words of two bytes, the first of each read as the low byte or as the high
// one; a last byte alone is a word whose other byte is 0.
std::uint32_t WordSum(const Bytes& bytes, bool low_first) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool first = i % 2 == 0;
    sum += first == low_first ? bytes[i] : bytes[i] * 256U;
  }
  return sum;
}

std::uint32_t Crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1U) != 0 ? 0xEDB88320U : 0U);
    }
  }
  return ~crc;
}

std::uint32_t Rotate(std::uint32_t value, int by) { return (value << by) | (value >> (32 - by)); }

std::string Sha1(const Bytes& bytes) {
  std::array<std::uint32_t, 5> h = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
  Bytes message = bytes;
  message.push_back(0x80);
  while (message.size() % 64 != 56) {
    message.push_back(0);
  }
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::array<std::uint32_t, 80> w{};
    for (std::size_t t = 0; t < 16; ++t) {
      const std::uint8_t* p = &message[block + t * 4];
      w[t] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    for (std::size_t t = 16; t < 80; ++t) {
      w[t] = Rotate(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    std::uint32_t a = h[0];
    std::uint32_t b = h[1];
    std::uint32_t c = h[2];
    std::uint32_t d = h[3];
    std::uint32_t e = h[4];
    for (std::size_t t = 0; t < 80; ++t) {
      std::uint32_t f = 0;
      std::uint32_t k = 0;
      if (t < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999U;
      } else if (t < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1U;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCU;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6U;
      }
      const std::uint32_t next = Rotate(a, 5) + f + e + k + w[t];
      e = d, d = c, c = Rotate(b, 30), b = a, a = next;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::string hex;
  for (const std::uint32_t word : h) {
    std::array<char, 9> digits{};
    std::snprintf(digits.data(), digits.size(), "%08x", word);
    hex += digits.data();
  }
  return hex;
}

// As the documents and the page write a figure.
std::string Hex(std::uint32_t value) {
  std::array<char, 11> text{};
  std::snprintf(text.data(), text.size(), "0x%08X", value);
  return text.data();
}

// ---- The files a user may have in hand ----

// An input of unequal pairs: every byte differs from the one beside it, by
// `step`.
struct Pattern {
  std::size_t size;
  unsigned step;
};

Bytes Input(Pattern pattern) {
  Bytes bytes(pattern.size);
  for (std::size_t i = 0; i < pattern.size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * pattern.step + 3) % 251);
  }
  return bytes;
}

const Pattern TheInput = {300000, 7};

Bytes Padded(Bytes bytes) {
  bytes.resize(ImageSize, 0xFF);
  return bytes;
}

std::string Tool() {
  const char* other = std::getenv("PAIRSWAP_TOOL");
  return other != nullptr && *other != '\0' ? other : PAIRSWAP_BINARY;
}

// A program's standard output, and whether it ended with status 0.
struct Ran {
  bool ok = false;
  std::string out;
};

Ran Started(const std::vector<std::string>& argv, const std::string& path_first = "") {
  std::array<int, 2> pipe_ends{};
  if (pipe(pipe_ends.data()) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    if (!path_first.empty()) {
      const char* path = std::getenv("PATH");
      setenv("PATH", (path_first + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  Ran ran;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(pipe_ends[0], buffer.data(), buffer.size());
    if (got > 0) {
      ran.out.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ran.ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ran;
}

Bytes Converted(const testing::ScratchDir& dir, const std::string& from, const std::string& to) {
  EXPECT_TRUE(Started({Tool(), (dir / from).string(), (dir / to).string()}).ok)
      << "the tool did not convert " << from;
  return testing::ReadBytes(dir / to);
}

struct Sample {
  std::string name;  // as the failures say it
  Bytes bytes;
  fs::path path;
};

// The converted image, and what a user may hold instead of it.
class Samples {
 public:
  Samples() {
    const Bytes input = Input(TheInput);
    testing::WriteBytes(dir_ / "input.bin", input);
    testing::WriteBytes(dir_ / "other-input.bin", Input({299999, 13}));
    Add("the converted image", Converted(dir_, "input.bin", "converted.bin"));
    Add("the unconverted input padded with 0xFF", Padded(input));
    Add("the image converted twice", Converted(dir_, "converted.bin", "twice.bin"));
    const Bytes& converted = Get("the converted image").bytes;
    Add("a truncated image", Bytes(converted.begin(), converted.begin() + 262144));
    Add("another image", Converted(dir_, "other-input.bin", "other.bin"));
    Add("an empty file", Bytes());
  }

  [[nodiscard]] const std::vector<Sample>& All() const { return samples_; }
  [[nodiscard]] const Sample& Get(const std::string& name) const {
    for (const Sample& sample : samples_) {
      if (sample.name == name) {
        return sample;
      }
    }
    throw std::out_of_range(name);
  }
  [[nodiscard]] const testing::ScratchDir& Dir() const { return dir_; }

 private:
  void Add(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / ("sample-" + std::to_string(samples_.size()) + ".bin");
    testing::WriteBytes(path, bytes);
    samples_.push_back({name, bytes, path});
  }

  testing::ScratchDir dir_;
  std::vector<Sample> samples_;
};

// ---- The documents ----

std::string Read(const std::string& relative) {
  std::ifstream file(std::string(PAIRSWAP_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(file) << relative << " cannot be read";
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Command {
  std::string figure;
  std::string line;
};

// The lines of each fence a document marks with the figures they print, one
// a line; a fence marked "<!-- PowerShell -->" is one PowerShell script, each
// of its lines given as the figure "PowerShell".
std::vector<Command> MarkedCommands(const std::string& relative) {
  std::istringstream document(Read(relative));
  const std::regex marker(R"(^<!-- figures: (.*) -->$)");
  std::vector<Command> commands;
  std::vector<std::string> figures;
  bool marked = false;
  bool script = false;
  bool in_fence = false;
  std::size_t next = 0;
  for (std::string line; std::getline(document, line);) {
    std::smatch match;
    if (!in_fence && std::regex_match(line, match, marker)) {
      figures.clear();
      std::istringstream list(match[1]);
      for (std::string figure; std::getline(list, figure, ',');) {
        figures.push_back(figure.substr(figure.find_first_not_of(' ')));
      }
      marked = true;
    } else if (!in_fence && line == "<!-- PowerShell -->") {
      script = true;
    } else if (line.rfind("```", 0) == 0) {
      in_fence = !in_fence;
      if (in_fence) {
        next = 0;
      } else if (marked) {
        EXPECT_EQ(next, figures.size()) << relative << ": a fence of figures has not one line per figure";
        marked = false;
      } else {
        script = false;
      }
    } else if (in_fence && script) {
      commands.push_back({"PowerShell", line});
    } else if (in_fence && marked) {
      if (next < figures.size()) {
        commands.push_back({figures[next], line});
      }
      ++next;
    }
  }
  return commands;
}

// Whitespace made single spaces, Markdown's marks of code and strength gone:
// a sentence as a reader reads it, wherever its lines break.
std::string Prose(const std::string& text) {
  std::string prose;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`' || (c == '*' && i + 1 < text.size() && text[i + 1] == '*')) {
      i += c == '*' ? 1 : 0;
      continue;
    }
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!space) {
      prose += c;
    } else if (!prose.empty() && prose.back() != ' ') {
      prose += ' ';
    }
  }
  return prose;
}

// The line as sh runs it, on the file (and a second file, the padded copy).
std::string ForSh(std::string line) {
  for (const auto& [name, argument] :
       std::vector<std::pair<std::string, std::string>>{{"firmware-swapped.bin", "\"$1\""},
                                                        {"firmware-padded.bin", "\"$2\""},
                                                        {"firmware.bin", "\"$1\""}}) {
    for (std::size_t at = line.find(name); at != std::string::npos;
         at = line.find(name, at + argument.size())) {
      line.replace(at, name.size(), argument);
    }
  }
  return line;
}

// What a figure's line must print for a file.
std::string Expected(const std::string& figure, const Sample& sample) {
  if (figure == "byte sum") {
    return Hex(ByteSum(sample.bytes)) + "\n";
  }
  if (figure == "word sum (low byte first)") {
    return Hex(WordSum(sample.bytes, true)) + "\n";
  }
  if (figure == "word sum (high byte first)") {
    return Hex(WordSum(sample.bytes, false)) + "\n";
  }
  if (figure == "CRC32") {
    return Hex(Crc32(sample.bytes)) + "\n";
  }
  if (figure == "SHA-1") {
    return Sha1(sample.bytes) + "  " + sample.path.string() + "\n";
  }
  if (figure == "first bytes") {
    std::string line = "0000000";
    for (std::size_t i = 0; i < 16 && i < sample.bytes.size(); ++i) {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), " %02x", sample.bytes[i]);
      line += hex.data();
    }
    return sample.bytes.empty() ? "0000000\n" : line + "\n";
  }
  ADD_FAILURE() << "no figure is called \"" << figure << "\"";
  return "";
}

// The awks a user's system may have, each as a folder that holds it as
// `awk`: the system's own (no folder), macOS's (original-awk), BusyBox's.
struct Awk {
  std::string name;
  std::string folder;
};

std::string Found(const std::string& program) {
  const Ran ran = Started({"sh", "-c", "command -v \"$1\"", "sh", program});
  return ran.ok ? ran.out.substr(0, ran.out.find('\n')) : "";
}

// macOS's is needed (the README's test command installs it); BusyBox's is
// taken where it is installed, as CI has it for the power cuts, and its
// package would replace Debian's dynamic busybox elsewhere.
std::vector<Awk> OtherAwks(const testing::ScratchDir& dir) {
  std::vector<Awk> awks;
  for (const auto& [name, program, package] : std::vector<std::array<std::string, 3>>{
           {"original-awk", "original-awk", "original-awk"}, {"BusyBox's awk", "busybox", ""}}) {
    const std::string found = Found(program);
    if (found.empty() && package.empty()) {
      continue;
    }
    if (found.empty()) {
      ADD_FAILURE() << "no " << program << ": install " << package
                    << " (the README's test command does), to run the documents' commands with it";
      continue;
    }
    const fs::path folder = dir / ("awk-" + program);
    fs::create_directory(folder);
    fs::create_symlink(found, folder / "awk");
    awks.push_back({name, folder.string()});
  }
  return awks;
}

const std::vector<std::string>& LinuxDocuments() {
  static const std::vector<std::string> documents = {"README.md", "docs/linux-readme.md"};
  return documents;
}

// Every line each document marks runs as sh runs it and prints the figure
// it is marked with, for every file a user may hold; the lines that use awk
// do so with each awk. Each document gives every figure's line.
TEST(Figures, EveryDocumentedCommandPrintsWhatItIsSaidTo) {
  const Samples samples;
  const std::vector<Awk> others = OtherAwks(samples.Dir());
  const std::set<std::string> must = {"byte sum", "word sum (low byte first)", "word sum (high byte first)",
                                      "CRC32", "padded copy"};
  // Each distinct line once, with the documents that give it.
  std::map<std::pair<std::string, std::string>, std::string> lines;
  for (const std::string& document : LinuxDocuments()) {
    std::set<std::string> given;
    for (const Command& command : MarkedCommands(document)) {
      given.insert(command.figure);
      lines[{command.figure, ForSh(command.line)}] += document + " ";
    }
    for (const std::string& figure : must) {
      EXPECT_EQ(given.count(figure), 1U) << document << " gives no line for the " << figure;
    }
  }
  const Bytes input = Input(TheInput);
  for (const auto& [key, documents] : lines) {
    const auto& [figure, line] = key;
    if (figure == "PowerShell") {
      continue;  // ThePowerShellLinesAddAsTheLinuxOnesDo
    }
    if (figure == "padded copy") {
      const fs::path padded = samples.Dir() / "padded-by-the-command.bin";
      const Ran ran =
          Started({"sh", "-c", line, "sh", (samples.Dir() / "input.bin").string(), padded.string()});
      EXPECT_TRUE(ran.ok) << documents << ": " << line;
      EXPECT_EQ(testing::ReadBytes(padded), Padded(input)) << documents << ": " << line;
      continue;
    }
    for (const Sample& sample : samples.All()) {
      if (figure == "size") {
        const Ran ran = Started({"sh", "-c", line, "sh", sample.path.string()});
        std::istringstream fields(ran.out);
        std::string field;
        for (int i = 0; i < 5; ++i) {
          fields >> field;
        }
        EXPECT_EQ(field, std::to_string(sample.bytes.size())) << documents << ": " << line << "\n" << ran.out;
        continue;
      }
      std::vector<Awk> awks = {{"the system's awk", ""}};
      // The other awks on the converted image alone, whose word sums pass
      // 2^31 (where an awk that prints through a 32-bit integer goes wrong):
      // each run reads half a megabyte through od.
      if (line.find("awk") != std::string::npos && sample.name == "the converted image") {
        awks.insert(awks.end(), others.begin(), others.end());
      }
      for (const Awk& awk : awks) {
        const Ran ran = Started({"sh", "-c", line, "sh", sample.path.string()}, awk.folder);
        EXPECT_TRUE(ran.ok) << documents << ": " << line;
        EXPECT_EQ(ran.out, Expected(figure, sample))
            << documents << ": the " << figure << " of " << sample.name << " with " << awk.name << ":\n"
            << line;
      }
    }
  }
}

// The figures as programmer software shows them, for a file in hand.
struct Figures {
  std::uint32_t bytes;
  std::uint32_t low_first;
  std::uint32_t high_first;
  std::array<std::uint8_t, 2> first_word;
};

Figures Of(const Bytes& bytes) {
  return {ByteSum(bytes),
          WordSum(bytes, true),
          WordSum(bytes, false),
          {bytes.empty() ? std::uint8_t{0} : bytes[0], bytes.size() < 2 ? std::uint8_t{0} : bytes[1]}};
}

const std::vector<std::string>& AllDocuments() {
  static const std::vector<std::string> documents = {"README.md", "docs/linux-readme.md",
                                                     "docs/windows-readme.txt"};
  return documents;
}

void ExpectSaid(const std::string& sentence, const std::string& why) {
  for (const std::string& document : AllDocuments()) {
    EXPECT_NE(Prose(Read(document)).find(sentence), std::string::npos)
        << document << " must say, as " << why << ":\n  " << sentence;
  }
}

// The check the documents recommend (the byte sum for a file loaded whole,
// then the word sum in the programmer's order, or the first word of its
// buffer view) tells the converted image from every other file; where a
// figure alone cannot, the documents say so.
TEST(Figures, TheRecommendedCheckTellsTheConvertedImageFromEveryOtherFile) {
  const Samples samples;
  const Figures converted = Of(samples.Get("the converted image").bytes);
  const Figures unconverted = Of(samples.Get("the unconverted input padded with 0xFF").bytes);
  const Figures twice = Of(samples.Get("the image converted twice").bytes);
  for (const Sample& sample : samples.All()) {
    if (sample.name == "the converted image") {
      continue;
    }
    const Figures other = Of(sample.bytes);
    for (const bool low_first : {true, false}) {
      const auto word = [low_first](const Figures& figures) {
        return low_first ? figures.low_first : figures.high_first;
      };
      EXPECT_TRUE(other.bytes != converted.bytes || word(other) != word(converted))
          << "the byte sum and the word sum (" << (low_first ? "low" : "high") << " byte first) cannot tell "
          << sample.name << " from the converted image";
    }
    EXPECT_TRUE(other.bytes != converted.bytes || other.first_word != converted.first_word)
        << "the byte sum and the first word cannot tell " << sample.name << " from the converted image";
  }

  EXPECT_EQ(converted.bytes, unconverted.bytes);
  EXPECT_EQ(converted.bytes, twice.bytes);
  ExpectSaid(
      "A byte sum shows that the file was loaded whole, not that its bytes are in the converted order. It "
      "adds "
      "the bytes in any order: the input loaded unconverted, padded with 0xFF as blank memory is, and a file "
      "converted twice have the same byte sum as the converted image.",
      "their byte sums are the same");

  EXPECT_EQ(twice.low_first, unconverted.low_first);
  EXPECT_EQ(twice.high_first, unconverted.high_first);
  ExpectSaid(
      "equal to the unconverted input's means the file loaded was not converted, or was converted twice.",
      "a file converted twice has the unconverted input's word sums");

  EXPECT_EQ(converted.low_first, unconverted.high_first);
  EXPECT_EQ(converted.high_first, unconverted.low_first);
  EXPECT_NE(converted.low_first, converted.high_first);
  ExpectSaid(
      "The converted image's word sum (low byte first) is the unconverted input's word sum (high byte "
      "first), and "
      "the other way round: a word sum tells only when compared in the order the programmer adds.",
      "each word sum of the converted image is the other of the unconverted input");

  const Bytes input = Input(TheInput);
  EXPECT_EQ(converted.first_word, (std::array<std::uint8_t, 2>{input[1], input[0]}));
  EXPECT_EQ(unconverted.first_word, (std::array<std::uint8_t, 2>{input[0], input[1]}));
  for (const std::string& document : AllDocuments()) {
    EXPECT_EQ(Prose(Read(document)).find("holds the bytes you saved"), std::string::npos)
        << document << " says a byte sum shows the programmer holds the converted bytes: it cannot";
  }
}

// What the documents show of the demo and of an image of 0xFF only is what
// the tool makes of them.
TEST(Figures, TheQuotedFiguresAreTheToolsImages) {
  const testing::ScratchDir dir;
  const Bytes demo = {0x12, 0x34, 0x56};
  testing::WriteBytes(dir / "demo.bin", demo);
  testing::WriteBytes(dir / "empty.bin", Bytes());
  const Figures converted = Of(Converted(dir, "demo.bin", "demo-converted.bin"));
  const Figures unconverted = Of(Padded(demo));
  const Figures blank = Of(Converted(dir, "empty.bin", "blank.bin"));

  std::array<char, 160> said{};
  std::snprintf(
      said.data(), said.size(), "the converted image starts %02X %02X, the unconverted input %02X %02X.",
      converted.first_word[0], converted.first_word[1], unconverted.first_word[0], unconverted.first_word[1]);
  ExpectSaid(said.data(), "the demo's first word, converted and not");
  std::snprintf(said.data(), said.size(),
                "shows %04X where words are read low byte first, %04X high byte first.",
                converted.first_word[0] | (converted.first_word[1] << 8),
                (converted.first_word[0] << 8) | converted.first_word[1]);
  ExpectSaid(said.data(), "the demo's first word, read in each order");
  ExpectSaid("the converted file's first two bytes are the input's second and first.",
             "the first word tells the order");

  EXPECT_EQ(blank.low_first, blank.high_first);
  ExpectSaid("has the byte sum " + Hex(blank.bytes) + " and both word sums " + Hex(blank.low_first) + ".",
             "the figures of an image of 0xFF only");
}

// ---- The PowerShell lines ----

// The lines a document gives for PowerShell, its path written PATH: the
// README's marked fence, README.txt's indented block from "$f = ".
std::vector<std::string> PowerShellLines(const std::string& document) {
  std::vector<std::string> lines;
  if (document == "README.md") {
    for (const Command& command : MarkedCommands(document)) {
      if (command.figure == "PowerShell") {
        lines.push_back(command.line);
      }
    }
  } else {
    std::istringstream text(Read(document));
    bool in_block = false;
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      in_block = in_block ? line.rfind("  ", 0) == 0 : line.rfind("  $f = ", 0) == 0;
      if (in_block) {
        lines.push_back(line.substr(2));
      }
    }
  }
  const std::regex path(R"re(C:\\images\\[^ )"]+)re");
  for (std::string& line : lines) {
    line = std::regex_replace(line, path, "PATH");
  }
  return lines;
}

std::string ReplaceAll(const std::string& text, const std::regex& pattern, const std::string& with) {
  return std::regex_replace(text, pattern, with);
}

// The lines after the file is read, as awk, rule by rule: what PowerShell
// and awk write alike is kept (for, if and else, braces, +=, *, %, numbers);
// a type constraint goes (awk's numbers are doubles, exact far beyond these
// sums); $NAME becomes v_NAME, -lt becomes <, an array's .Length its count;
// '...{0:X8}' -f (E) prints E's eight hex digits. Anything else fails.
std::string AsAwk(const std::vector<std::string>& body) {
  const std::regex format(R"(^'([^'{}]*)\{0:X8\}([^'{}]*)' -f \((.*)\)$)");
  std::string program;
  for (const std::string& line : body) {
    std::smatch match;
    std::string awk;
    if (std::regex_match(line, match, format)) {
      const std::string value = "(" + std::string(match[3]) + ")";
      awk = "printf \"";
      awk.append(match[1]).append("%04X%04X").append(match[2]).append("\\n\", int(");
      awk.append(value).append(" / 65536), ").append(value).append(" % 65536");
    } else {
      awk = line;
    }
    awk = ReplaceAll(awk, std::regex(R"(\[long\])"), "");
    awk = ReplaceAll(awk, std::regex(R"(\$(\w+)\.Length\b)"), "v_$1_length");
    awk = ReplaceAll(awk, std::regex(R"( -lt )"), " < ");
    awk = ReplaceAll(awk, std::regex(R"(\$(\w+))"), "v_$1");
    EXPECT_FALSE(std::regex_search(awk, std::regex(R"([$']|::| -[A-Za-z]|\[[A-Za-z.]+\])")))
        << "a piece of this PowerShell line is not translated: " << line;
    program += awk + "\n";
  }
  return program;
}

// PowerShell does not run here: the pieces of its lines that decide their
// arithmetic are checked, and the lines, translated to awk, add as this file
// does. Both documents give the same lines.
TEST(Figures, ThePowerShellLinesAddAsTheLinuxOnesDo) {
  const std::vector<std::string> lines = PowerShellLines("README.md");
  EXPECT_EQ(PowerShellLines("docs/windows-readme.txt"), lines)
      << "README.txt and the README give other lines";
  ASSERT_GE(lines.size(), 3U) << "the README gives no PowerShell lines";

  // The file is read whole, by its full path whatever the shell's folder,
  // the path taken as Explorer's "Copy as path" gives it, wildcards and all.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match,
                               std::regex(R"(^\$(\w+) = \(Get-Item -LiteralPath PATH\)\.FullName$)")))
      << lines[0];
  const std::string path_variable = match[1];
  ASSERT_TRUE(
      std::regex_match(lines[1], match, std::regex(R"(^\$(\w+) = \[IO\.File\]::ReadAllBytes\(\$(\w+)\)$)")))
      << lines[1];
  EXPECT_EQ(match[2], path_variable);
  const std::string bytes_variable = match[1];

  // No pipeline (one object a byte is slow), every sum a 64-bit integer
  // from its start (PowerShell makes an Int32 that overflows a Double, which
  // X8 cannot print), and every figure printed kept to 32 bits.
  std::set<std::string> declared;
  const std::vector<std::string> body(lines.begin() + 2, lines.end());
  for (const std::string& line : body) {
    EXPECT_EQ(line.find('|'), std::string::npos) << "a pipeline: " << line;
    const std::regex declaration(R"(\[long\]\$(\w+) = 0\b)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), declaration); it != std::sregex_iterator();
         ++it) {
      declared.insert((*it)[1]);
    }
    const std::regex added(R"(\$(\w+) \+=)");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), added); it != std::sregex_iterator();
         ++it) {
      EXPECT_EQ(declared.count((*it)[1]), 1U)
          << "$" << (*it)[1] << " is added to before it is made [long]: " << line;
    }
    if (line.find("-f") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(line, std::regex(R"(0x\{0:X8\}' -f \(\$\w+ % 4294967296\)$)"))) << line;
    }
  }

  const std::string program = "{ for (k = 1; k <= NF; k++) v_" + bytes_variable +
                              "[count++] = $k }\nEND {\nv_" + bytes_variable + "_length = count + 0\n" +
                              AsAwk(body) + "}\n";
  ASSERT_FALSE(HasFailure()) << "the lines are not run as awk where they are not all translated";
  const Samples samples;
  for (const char* name : {"the converted image", "another image", "an empty file"}) {
    const Sample& sample = samples.Get(name);
    const Ran ran = Started(
        {"sh", "-c", "od -An -v -tu1 \"$1\" | timeout 60 awk \"$2\"", "sh", sample.path.string(), program});
    EXPECT_TRUE(ran.ok) << program;
    EXPECT_EQ(ran.out, "byte sum " + Hex(ByteSum(sample.bytes)) + "\nword sum (low byte first) " +
                           Hex(WordSum(sample.bytes, true)) + "\nword sum (high byte first) " +
                           Hex(WordSum(sample.bytes, false)) + "\n")
        << name << ", by the PowerShell lines as awk:\n"
        << program;
  }
}

// The page gives the README's lines for a saved file, word for word: its
// first block of commands the Linux and macOS ones, for FILE; its second the
// PowerShell ones, for C:\images\FILE.
std::vector<std::vector<std::string>> PageCommandBlocks() {
  const std::string page = Read("web/page.html");
  const std::regex block(R"re(<pre class="commands"[^>]*><code>([^<]*)</code></pre>)re");
  std::vector<std::vector<std::string>> blocks;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), block); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[1];
    text = ReplaceAll(text, std::regex("&lt;"), "<");
    text = ReplaceAll(text, std::regex("&gt;"), ">");
    text = ReplaceAll(text, std::regex("&amp;"), "&");
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    blocks.push_back(lines);
  }
  return blocks;
}

TEST(Figures, ThePageGivesTheReadmesLines) {
  std::vector<std::string> shell;
  for (const Command& command : MarkedCommands("README.md")) {
    if (command.figure != "PowerShell" && command.figure != "padded copy") {
      shell.push_back(ReplaceAll(command.line, std::regex(R"(firmware-swapped\.bin)"), "FILE"));
    }
  }
  ASSERT_GE(shell.size(), 4U) << "the README gives no lines for the figures";
  const std::vector<std::vector<std::string>> blocks = PageCommandBlocks();
  ASSERT_EQ(blocks.size(), 2U) << "the page gives no block of lines for the shell and one for PowerShell";
  EXPECT_EQ(blocks[0], shell);
  std::vector<std::string> powershell;
  for (const std::string& line : blocks[1]) {
    powershell.push_back(ReplaceAll(line, std::regex(R"(C:\\images\\FILE)"), "PATH"));
  }
  EXPECT_EQ(powershell, PowerShellLines("README.md"));
}

}  // namespace
}  // namespace pairswap
