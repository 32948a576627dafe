// How a path is written in a message, by each platform's rules, checked on
// every machine: plain text as it is; anything else quoted, with every byte
// or unit told apart, and nothing in it that drives a terminal.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "os/status.hpp"
#include "report.hpp"
#include "shown_path.hpp"

namespace pairswap {
namespace {

// Tables pair an input path with the exact text expected from ShownUtf8 or ShownUtf16, and the
// tests after them check whole lines from FailureLine, which shows its paths by the same quoting.
// The UTF-16 function runs on char16_t rather than the platform's own character, so both sets of
// rules are checked on every machine. Only the last test has code of its own for Windows and for
// POSIX: its table of codes and SystemText, which fetches the wording to compare with. A row's
// name becomes part of its test's name, so it must be unique within its table. The tests share no
// changing state and can run in any order.
struct Bytes {
  const char* name;
  std::string path;
  std::string shown;
};

class Utf8Paths : public ::testing::TestWithParam<Bytes> {};

TEST_P(Utf8Paths, AreShownPlainOrQuoted) { EXPECT_EQ(ShownUtf8(GetParam().path), GetParam().shown); }

// The expected text includes the enclosing quotes. A backslash is doubled only inside quotes: a\b
// stays plain, but with a newline after it the newline forces quotes and the result is "a\\b\n".
// The row that starts with a zero byte passes the length 5, since a string built from the bare
// literal would stop there and be empty. U+2027, U+202F, U+2065 and U+206A stay plain because they
// lie just outside the escaped ranges U+2028 to U+202E and U+2066 to U+2069. Malformed UTF-8 is
// escaped byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Posix, Utf8Paths,
    ::testing::Values(
        Bytes{"Plain", "dir/rom.bin", "dir/rom.bin"},
        Bytes{"PlainUtf8", "caf\xc3\xa9/\xf0\x9f\x98\x80", "caf\xc3\xa9/\xf0\x9f\x98\x80"},
        Bytes{"BackslashesAndQuotesInside", "a\\b\"c", "a\\b\"c"}, Bytes{"ColonWithoutSpace", "a:b:", "a:b:"},
        Bytes{"Empty", "", "\"\""}, Bytes{"ColonSpace", "a: b", "\"a: b\""},
        Bytes{"LeadingQuote", "\"a", "\"\\\"a\""}, Bytes{"LeadingSpace", " a", "\" a\""},
        Bytes{"TrailingSpace", "a ", "\"a \""}, Bytes{"ShortEscapes", "\n\t\r", "\"\\n\\t\\r\""},
        Bytes{"OtherC0AndDel", std::string("\0\x01\x1b\x1f\x7f", 5), "\"\\x00\\x01\\x1b\\x1f\\x7f\""},
        Bytes{"BackslashInQuotes", "a\\b\n", "\"a\\\\b\\n\""},
        Bytes{"C1InUtf8", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\"\\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xc2\xa0\""},
        Bytes{"ArabicLetterMark", "\xd8\x9c", "\"\\xd8\\x9c\""},
        Bytes{"DirectionMarks", "\xe2\x80\x8e\xe2\x80\x8f", "\"\\xe2\\x80\\x8e\\xe2\\x80\\x8f\""},
        Bytes{"LineAndParagraphSeparators", "\xe2\x80\xa8\xe2\x80\xa9", "\"\\xe2\\x80\\xa8\\xe2\\x80\\xa9\""},
        Bytes{"Embeddings", "\xe2\x80\xaa\xe2\x80\xae", "\"\\xe2\\x80\\xaa\\xe2\\x80\\xae\""},
        Bytes{"Isolates", "\xe2\x81\xa6\xe2\x81\xa9", "\"\\xe2\\x81\\xa6\\xe2\\x81\\xa9\""},
        Bytes{"NeighboursOfTheBidiControls", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
              "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        Bytes{"InvalidBytes", "a\xe9\xff", "\"a\\xe9\\xff\""},
        Bytes{"Overlong", "\xc0\xaf", "\"\\xc0\\xaf\""},
        Bytes{"EncodedSurrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        Bytes{"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
        Bytes{"CutShort", "\xe2\x80", "\"\\xe2\\x80\""}),
    [](const auto& info) { return info.param.name; });

// A std::u16string can hold a surrogate without its partner, which the lone and swapped rows need.
struct Units {
  const char* name;
  std::u16string path;
  std::u16string shown;
};

class Utf16Paths : public ::testing::TestWithParam<Units> {};

TEST_P(Utf16Paths, AreShownPlainOrQuoted) {
  // EXPECT_TRUE on a comparison does not print the two strings, so a failing row is known by its
  // name alone.
  EXPECT_TRUE(ShownUtf16<char16_t>(GetParam().path) == GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Utf16Paths,
    ::testing::Values(
        Units{"DrivePathStaysReadable", u"C:\\Program Files\\rom.bin", u"C:\\Program Files\\rom.bin"},
        Units{"UncPath", u"\\\\server\\share\\r\u00f6m.bin", u"\\\\server\\share\\r\u00f6m.bin"},
        Units{"Stream", u"C:\\rom.bin:stream", u"C:\\rom.bin:stream"},
        Units{"SurrogatePair", u"\U0001F600", u"\U0001F600"},
        Units{"ControlDoublesTheSeparators", u"C:\\a\x1b", u"\"C:\\\\a\\x1b\""},
        Units{"C1", u"a\x9b", u"\"a\\x9b\""},
        Units{"Bidi", u"a\u202e\u2066\u061c\u200f\u2029", u"\"a\\u202e\\u2066\\u061c\\u200f\\u2029\""},
        Units{"LoneHighSurrogate", u"a\xd800", u"\"a\\ud800\""},
        Units{"LoneLowSurrogate", u"\xdc00z", u"\"\\udc00z\""},
        Units{"SwappedPair", u"\xdc00\xd800", u"\"\\udc00\\ud800\""},
        Units{"ColonSpace", u"a: b", u"\"a: b\""}),
    [](const auto& info) { return info.param.name; });

// The pairs that once printed alike: a path holding an escape as text, and
// one holding what it stands for.
TEST(ShownPaths, EscapesAsTextDifferFromWhatTheyStandFor) {
  // The left side is the escape typed out as characters, the right side the raw character. The
  // four characters \x1b need no quotes and stay as they are, while the single control byte
  // becomes "\x1b" in quotes. The eighth row goes a step further: its left side is that quoted
  // result itself, which must be quoted again because it starts with a quote.
  const std::vector<std::pair<std::string, std::string>> pairs = {{"\\x1b", "\x1b"},
                                                                  {"\\n", "\n"},
                                                                  {"\\r", "\r"},
                                                                  {"\\t", "\t"},
                                                                  {"\\x7f", "\x7f"},
                                                                  {"\\x9b", "\x9b"},
                                                                  {"\\xc2\\x85", "\xc2\x85"},
                                                                  {"\"\\x1b\"", "\x1b"},
                                                                  {"\\\\", "\\"},
                                                                  {"\\\"", "\""}};
  const auto units = [](const std::string& bytes) {  // each byte as the unit of the same number
    std::u16string wide;
    for (const char byte : bytes) {
      // Without the step through unsigned char, a signed char 0x9b would be extended to 0xff9b,
      // and the pair would no longer test the control character.
      wide += static_cast<char16_t>(static_cast<unsigned char>(byte));
    }
    return wide;
  };
  for (const auto& [text, raw] : pairs) {
    EXPECT_NE(ShownUtf8(text), ShownUtf8(raw)) << text;
    EXPECT_NE(ShownUtf16<char16_t>(units(text)), ShownUtf16<char16_t>(units(raw))) << text;
  }
  EXPECT_NE(ShownUtf16<char16_t>(u"\\ud800"), ShownUtf16<char16_t>(u"\xd800"));
  // U+FFFD is the replacement character: showing a lone surrogate as that would make two different
  // paths read the same.
  EXPECT_NE(ShownUtf16<char16_t>(u"\xd800"), ShownUtf16<char16_t>(u"\xfffd"));
}

// A path cannot pass for a link and its target.
TEST(FailureLines, CannotMimicALinkTarget) {
  const Status missing = Failed(Failure::Missing, "No such file or directory");
  const Path link = Widen("a");
  const Path mimic = Widen("a: its target none/b");
  // Unquoted, both calls would give "a: its target none/b", since the link's line joins its two
  // paths with the very words the mimic contains. The ": " in the mimic is what forces its quotes.
  EXPECT_NE(FailureLine(mimic.c_str(), missing),
            FailureLine(link.c_str(), missing, nullptr, Widen("none/b")));
  EXPECT_TRUE(FailureLine(link.c_str(), missing, nullptr, Widen("none/b")) ==
              Widen("pairswap: a: its target none/b: No such file or directory\n"));
  EXPECT_TRUE(FailureLine(mimic.c_str(), missing) ==
              Widen("pairswap: \"a: its target none/b\": No such file or directory\n"));
  // The target is quoted by itself, so the words that join it to the link stay outside the quotes.
  const Path target_mimic = Widen("none/b: its target c");
  EXPECT_TRUE(FailureLine(link.c_str(), missing, nullptr, target_mimic) ==
              Widen("pairswap: a: its target \"none/b: its target c\": No such file or directory\n"));
}

// What the save names without a platform's code is said in the platform's
// own words for its own code: strerror on POSIX, the system's message table
// on Windows, and never POSIX's words there.
struct SystemWords {
  // Passed to SystemError; the other two fields are what its result is checked against.
  Condition condition;
  Failure failure;     // what the save decides on
  std::uint32_t code;  // the platform's code for it
};

#ifdef _WIN32
// Two rows share Failure::NoSpace, so only the code, and the text it leads to, tells a file that
// is too large from a full disk.
constexpr SystemWords Conditions[] = {
    {Condition::NoSuchFile, Failure::Missing, ERROR_PATH_NOT_FOUND},
    {Condition::FileTooLarge, Failure::NoSpace, ERROR_FILE_TOO_LARGE},
    {Condition::DiskFull, Failure::NoSpace, ERROR_DISK_FULL},
};

// Returns the system's message for the code without its line end, or an empty path when there is
// none.
Path SystemText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to memory it allocates, so the
  // address of the pointer is passed, cast to the declared type. Inserts are ignored because no
  // arguments are given for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  Path text = length != 0 ? Path(buffer, length) : Path();
  // Freed only after the text has been copied. If the call failed, the pointer is still null,
  // which LocalFree accepts.
  LocalFree(buffer);
  // System messages usually end in a carriage return and a newline, while the expected line adds a
  // single newline itself.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.pop_back();
  }
  return text;
}
#else
constexpr SystemWords Conditions[] = {
    {Condition::NoSuchFile, Failure::Missing, ENOENT},
    {Condition::FileTooLarge, Failure::NoSpace, EFBIG},
    {Condition::DiskFull, Failure::NoSpace, ENOSPC},
};

// The text is copied into the returned Path, as a later strerror call may overwrite its buffer.
Path SystemText(std::uint32_t code) { return std::strerror(static_cast<int>(code)); }
#endif

// The expected wording is fetched from the system at run time, so the test does not depend on the
// system's language.
TEST(FailureLines, SayTheSystemsConditionsInItsOwnWords) {
  const Path output = Widen("out");
  for (const SystemWords& words : Conditions) {
    // A code the system has no text for (Wine: ERROR_FILE_TOO_LARGE) is said by its number.
    Path text = SystemText(words.code);
    if (text.empty()) {
      // For ERROR_FILE_TOO_LARGE, which is 223, the expected text becomes "error 223".
      text = Widen(("error " + std::to_string(words.code)).c_str());
    }
    const Status status = SystemError(words.condition);
    EXPECT_EQ(status.failure, words.failure);
    const Path line = FailureLine(output.c_str(), status);
    EXPECT_TRUE(line == Widen("pairswap: out: ") + text + Widen("\n")) << words.code;
#ifdef _WIN32
    // Searched for anywhere in the line, so POSIX wording is caught even when it is only a part of
    // the message.
    for (const char* posix : {"No such file or directory", "File too large", "No space left on device"}) {
      EXPECT_EQ(line.find(Widen(posix)), Path::npos) << posix;
    }
#endif
  }
}

}  // namespace
}  // namespace pairswap
