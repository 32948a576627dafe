// The user documents list every message of the tool's own that their
// platform can print, and none that it cannot: the Linux archives' README,
// the Windows zips' README.txt, and the manual, which serves both and says
// which messages belong to one platform only. Which platform prints what is
// said here once, by the table below; messages.hpp is read to find a message
// that the table lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messages.hpp"
#include "version.hpp"

namespace pairswap {
namespace {

enum Platforms : unsigned {
  Nowhere = 0,  // never reaches a user of a download: another road is taken, or another POSIX system
  Linux = 1,
  Windows = 2,
  Both = Linux | Windows,
};

struct Message {
  const char* name;  // as declared in messages.hpp
  std::string text;  // as a document lists it
  unsigned platforms;
};

// A line's text without its end.
std::string Line(const char* text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  return line;
}

// A message with a number, as a document writes it: N for the number.
std::string WithN(const std::string& text, const std::string& number) {
  const std::size_t at = text.find(number);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? text : text.substr(0, at) + "N" + text.substr(at + number.size());
}

std::vector<Message> Messages() {
  namespace m = messages;
  return {
      {"TooLargeReason", m::TooLargeReason, Both},
      {"NotRegularInPlace", m::NotRegularInPlace, Both},
      {"IsADirectory", m::IsADirectory, Both},
      {"OptionHint", m::OptionHint, Both},
      {"DropOneAtATime", m::DropOneAtATime, Windows},  // only a run started by Explorer's drop
      {"NoFileDropped", m::NoFileDropped, Windows},    // a double-click in Explorer
      {"FilesDropped", WithN(m::FilesDropped(345), "345"), Windows},
      {"ArgumentsGiven", WithN(m::ArgumentsGiven(345), "345"), Both},
      {"OutOfMemoryLine", Line(m::OutOfMemoryLine), Both},
      {"PressEnterToClose", Line(m::PressEnterToClose), Windows},
      {"AppendOnlyNeedsUnnamedFile", m::AppendOnlyNeedsUnnamedFile, Linux},
      {"AnotherProcessDescriptor", m::AnotherProcessDescriptor, Linux},
      {"NamesAStream", m::NamesAStream, Windows},
      {"NameTooLongForTemporary", m::NameTooLongForTemporary, Windows},
      {"EveryFreshNameTaken", m::EveryFreshNameTaken, Both},
      {"Stopped", m::Stopped, Both},
      {"DeviceTooSmall", WithN(m::DeviceTooSmall(987654321), "987654321"),
       Linux},                                                       // Windows finds no device's size
      {"NewOutputMayNotBeWhole", m::NewOutputMayNotBeWhole, Linux},  // needs an unnamed new file
      {"NewImageMayNotBeOnDisk", m::NewImageMayNotBeOnDisk, Both},
      {"OutputIncomplete", m::OutputIncomplete, Both},
      {"ReaderGotPart", m::ReaderGotPart, Both},
      {"WrittenNewFileLeft", m::WrittenNewFileLeft, Both},
      {"IncompleteNewFileLeft", m::IncompleteNewFileLeft, Both},
      {"NewFileLeft", m::NewFileLeft, Both},
      {"RemovalMayNotBeOnDisk", m::RemovalMayNotBeOnDisk, Both},
      {"NoUnnamedFilesHere", m::NoUnnamedFilesHere, Nowhere},  // the save names its new file instead
      {"NoUnnamedFilesOnThisSystem", m::NoUnnamedFilesOnThisSystem, Nowhere},  // other POSIX systems
      {"NoProcForUnnamedFile", m::NoProcForUnnamedFile, Nowhere},  // the save names its new file instead
      {"NoFileSystemFlush", m::NoFileSystemFlush, Nowhere},        // other POSIX systems
      {"NothingToFlush", m::NothingToFlush, Nowhere},              // what keeps nothing is not flushed
  };
}

std::string Read(const std::string& relative) {
  std::ifstream file(std::string(PAIRSWAP_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(file) << relative << " cannot be read";
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The names messages.hpp declares, up to its block of the tool's own faults
// (a step asked out of its order), which no user is ever shown.
std::set<std::string> DeclaredNames() {
  std::istringstream header(Read("src/messages.hpp"));
  const std::regex constant(R"(^inline constexpr char (\w+)\[\])");
  const std::regex function(R"(^std::string (\w+)\()");
  std::set<std::string> names;
  for (std::string line; std::getline(header, line);) {
    if (line.find("A step asked out of its order") != std::string::npos) {
      break;
    }
    std::smatch match;
    if (std::regex_search(line, match, constant) || std::regex_search(line, match, function)) {
      names.insert(match[1]);
    }
  }
  return names;
}

// A document's list of messages: one message a line, in the document's own
// form; `platform`, where the form says it, is the one platform that line
// is for (empty: every platform the document is for).
struct Listed {
  std::string text;
  std::string platform;
};

// A document's lines, without their ends.
std::vector<std::string> Lines(const std::string& text) {
  std::istringstream document(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(document, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// README.txt keeps within 80 columns: a message too long for one line goes
// on in the next, at the same indent, up to its closing quote. Such a pair
// is read as the one line it stands for.
std::vector<std::string> JoinedQuotes(const std::vector<std::string>& lines) {
  const std::regex opened(R"re(^  "[^"]+$)re");
  const std::regex closes(R"re(^  [^ "][^"]*"$)re");
  std::vector<std::string> joined;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (at + 1 < lines.size() && std::regex_match(lines[at], opened) &&
        std::regex_match(lines[at + 1], closes)) {
      joined.push_back(lines[at] + " " + lines[at + 1].substr(2));
      ++at;
    } else {
      joined.push_back(lines[at]);
    }
  }
  return joined;
}

std::vector<Listed> ListedIn(const std::string& relative, const std::regex& form, bool wrapped) {
  std::vector<std::string> lines = Lines(Read(relative));
  if (wrapped) {
    lines = JoinedQuotes(lines);
  }
  std::vector<Listed> listed;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, form)) {
      listed.push_back({match[1], match.size() > 2 ? std::string(match[2]) : std::string()});
    }
  }
  return listed;
}

struct Document {
  const char* path;
  unsigned platforms;
  std::regex form;
  bool wrapped = false;  // a message may go on in the next line (JoinedQuotes)
};

std::vector<Document> Documents() {
  return {
      {"docs/linux-readme.md", Linux, std::regex(R"re(^- `([^`]+)`$)re")},
      {"docs/windows-readme.txt", Windows, std::regex(R"re(^  "([^"]+)"$)re"), true},
      // .It Dq "MESSAGE", or .It Do "MESSAGE" Dc Pq PLATFORM only
      {"docs/pairswap.1", Both, std::regex(R"re(^\.It D[qo] "([^"]+)"(?: Dc Pq (Linux|Windows) only)?$)re")},
  };
}

const char* PlatformName(unsigned platform) { return platform == Linux ? "Linux" : "Windows"; }

TEST(Documents, EveryMessageIsSaidOnWhichPlatformsItIsPrinted) {
  std::set<std::string> rows;
  for (const Message& message : Messages()) {
    rows.insert(message.name);
  }
  for (const std::string& name : DeclaredNames()) {
    EXPECT_EQ(rows.count(name), 1U) << "messages::" << name
                                    << " has no row in Messages(): say which platforms print it, "
                                       "and list it in their documents";
  }
  EXPECT_EQ(DeclaredNames().count("TooLargeReason"), 1U) << "messages.hpp was not read";
}

TEST(Documents, ListEveryMessageTheirPlatformsPrintAndNoOther) {
  const std::vector<Message> messages = Messages();
  for (const Document& document : Documents()) {
    const std::vector<Listed> listed = ListedIn(document.path, document.form, document.wrapped);
    EXPECT_FALSE(listed.empty()) << document.path << " lists no message";
    for (const Message& message : messages) {
      const unsigned here = message.platforms & document.platforms;
      int times = 0;
      for (const Listed& line : listed) {
        if (line.text != message.text) {
          continue;
        }
        ++times;
        if (here == 0) {
          ADD_FAILURE() << document.path << " lists \"" << message.text
                        << "\", which its platform never prints";
        } else if (here != document.platforms) {
          EXPECT_EQ(line.platform, PlatformName(here))
              << document.path << ": \"" << message.text << "\" is printed on " << PlatformName(here)
              << " only";
        } else {
          EXPECT_EQ(line.platform, "")
              << document.path << ": \"" << message.text << "\" is printed on every platform";
        }
      }
      if (here != 0) {
        EXPECT_EQ(times, 1) << document.path << " must list \"" << message.text << "\" once, with what to do";
      }
    }
    for (const Listed& line : listed) {
      bool known = false;
      for (const Message& message : messages) {
        known = known || message.text == line.text;
      }
      EXPECT_TRUE(known) << document.path << " lists \"" << line.text << "\", which the tool never says";
    }
  }
}

// ----- README.txt as the Windows downloads hold it -----

// README.txt as the dist build fills it in for `version`
// (packaging/windows-readme.cmake, run by CMake as dist.cmake runs it).
std::string FilledWindowsReadme(const std::string& version) {
  char folder[] = "/tmp/pairswap-readme-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    ADD_FAILURE() << "no folder for README.txt";
    return {};
  }
  const std::string source = PAIRSWAP_SOURCE_DIR;
  const std::string out = std::string(folder) + "/README.txt";
  const std::string command = std::string("'") + PAIRSWAP_CMAKE + "' '-DTEMPLATE=" + source +
                              "/docs/windows-readme.txt' -DVERSION=" + version + " -DZIP=pairswap-" +
                              version + "-windows-x86_64 '-DOUT=" + out + "' -P '" + source +
                              "/packaging/windows-readme.cmake'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::remove(out.c_str());
  rmdir(folder);
  return text;
}

// Columns as a terminal or Notepad counts them: UTF-8 characters.
std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (const char byte : line) {
    columns += (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U ? 1 : 0;
  }
  return columns;
}

class FilledReadme : public ::testing::TestWithParam<const char*> {};

// Every line within 80 columns, and the list of files in two columns, the
// page's name with the version in it as well: the version in this build,
// and a longer one.
TEST_P(FilledReadme, KeepsWithinEightyColumnsAndItsListOfFilesAligned) {
  const std::string version = GetParam();
  const std::string text = FilledWindowsReadme(version);
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 100U) << "README.txt was not filled in";
  EXPECT_EQ(text.find("VERSION"), std::string::npos) << "a placeholder is left";
  for (std::size_t at = 0; at < lines.size(); ++at) {
    EXPECT_LE(Columns(lines[at]), 80U) << "README.txt line " << at + 1 << ": " << lines[at];
  }

  std::size_t at = 0;
  while (at < lines.size() && lines[at] != "This folder holds:") {
    ++at;
  }
  ASSERT_LT(at + 2, lines.size()) << "README.txt lists no files";
  ASSERT_EQ(lines[at + 1], "");
  const std::regex entry(R"(^  (\S+)( +)(\S.*)$)");
  std::set<std::string> names;
  std::size_t column = 0;
  for (at += 2; at < lines.size() && !lines[at].empty(); ++at) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[at], match, entry)) << lines[at];
    const std::size_t starts = 2 + match.length(1) + match.length(2);
    if (column == 0) {
      column = starts;
    }
    EXPECT_EQ(starts, column) << "out of the list's column: " << lines[at];
    EXPECT_GE(match.length(2), 2) << "a name runs into its description: " << lines[at];
    names.insert(match[1]);
  }
  EXPECT_EQ(names, (std::set<std::string>{"pairswap.exe", "README.txt", "MANUAL.html",
                                          "pairswap-" + version + ".html", "LICENSE.txt", "NOTICES.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, FilledReadme, ::testing::Values(PAIRSWAP_VERSION, "1.10.12"));

}  // namespace
}  // namespace pairswap
