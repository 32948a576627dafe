// The user documents list every message of the tool's own that their
// platform can print, and none that it cannot: the Linux archives' README,
// the Windows zips' README.txt, and the manual, which serves both and says
// which messages belong to one platform only. Which platform prints what is
// said here once, by the table below; messages.hpp is read to find a message
// that the table lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messages.hpp"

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

// The device's room as a document writes it: N for the number.
std::string DeviceTooSmallText() {
  const std::string text = messages::DeviceTooSmall(987654321);
  const std::size_t number = text.find("987654321");
  return text.substr(0, number) + "N" + text.substr(number + 9);
}

std::vector<Message> Messages() {
  namespace m = messages;
  return {
      {"TooLargeReason", m::TooLargeReason, Both},
      {"NotRegularInPlace", m::NotRegularInPlace, Both},
      {"IsADirectory", m::IsADirectory, Both},
      {"OptionHint", m::OptionHint, Both},
      {"DropOneAtATime", m::DropOneAtATime, Windows},  // only a run started by Explorer's drop
      {"OutOfMemoryLine", Line(m::OutOfMemoryLine), Both},
      {"PressEnterToClose", Line(m::PressEnterToClose), Windows},
      {"AppendOnlyNeedsUnnamedFile", m::AppendOnlyNeedsUnnamedFile, Linux},
      {"AnotherProcessDescriptor", m::AnotherProcessDescriptor, Linux},
      {"NamesAStream", m::NamesAStream, Windows},
      {"NameTooLongForTemporary", m::NameTooLongForTemporary, Windows},
      {"EveryFreshNameTaken", m::EveryFreshNameTaken, Both},
      {"Stopped", m::Stopped, Both},
      {"DeviceTooSmall", DeviceTooSmallText(), Linux},               // Windows finds no device's size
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

std::vector<Listed> ListedIn(const std::string& relative, const std::regex& form) {
  std::istringstream document(Read(relative));
  std::vector<Listed> listed;
  for (std::string line; std::getline(document, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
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
};

std::vector<Document> Documents() {
  return {
      {"docs/linux-readme.md", Linux, std::regex(R"re(^- `([^`]+)`$)re")},
      {"docs/windows-readme.txt", Windows, std::regex(R"re(^  "([^"]+)"$)re")},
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
    const std::vector<Listed> listed = ListedIn(document.path, document.form);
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

}  // namespace
}  // namespace pairswap
