// The message code against what a reader needs of a message: one line;
// nothing in it that drives a terminal or turns the text around; and the
// path and the link's target read back exactly, so that no two paths give
// the same message. Read back by a decoder of its own, written from the
// rule in the manual, not from the encoder.
//
// Input: one byte that picks POSIX (bytes, the tool's own message) or
// Windows (UTF-16 units, little-endian), then the path, a NUL, the target
// (none where it is empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "os/status.hpp"
#include "report.hpp"
#include "shown_path.hpp"

namespace pairswap {
namespace {

void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

template <class Unit>
std::basic_string<Unit> Text(std::string_view ascii) {
  return std::basic_string<Unit>(ascii.begin(), ascii.end());
}

// ----- what the terminal sees -----

// What may not reach the terminal raw.
bool Forbidden(std::uint32_t code) {
  const bool c0_del_c1 = code <= 0x1F || (code >= 0x7F && code <= 0x9F);
  const bool bidi = code == 0x061C || code == 0x200E || code == 0x200F ||
                    (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
  const bool separators = code == 0x2028 || code == 0x2029;
  return c0_del_c1 || bidi || separators;
}

// The code points of UTF-8 text; nothing where it is not UTF-8.
std::optional<std::u32string> CodePoints(std::string_view text) {
  std::u32string codes;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t extra = 0;
    std::uint32_t code = lead;
    std::uint32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07U, least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0FU, least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, code = lead & 0x1FU, least = 0x80;
    } else if (lead >= 0x80) {
      return std::nullopt;
    }
    if (at + extra >= text.size()) {  // cut short
      return std::nullopt;
    }
    for (std::size_t next = 1; next <= extra; ++next) {
      const auto byte = static_cast<unsigned char>(text[at + next]);
      if (byte < 0x80 || byte > 0xBF) {
        return std::nullopt;
      }
      code = (code << 6) | (byte & 0x3FU);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return std::nullopt;
    }
    codes += static_cast<char32_t>(code);
    at += extra + 1;
  }
  return codes;
}

// The code points of UTF-16 text; nothing where a surrogate is unpaired.
std::optional<std::u32string> CodePoints(std::u16string_view text) {
  std::u32string codes;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::uint32_t unit = text[at];
    if (unit < 0xD800 || unit > 0xDFFF) {
      codes += static_cast<char32_t>(unit);
      continue;
    }
    if (unit > 0xDBFF || at + 1 == text.size() || text[at + 1] < 0xDC00 || text[at + 1] > 0xDFFF) {
      return std::nullopt;
    }
    codes += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00U));
    ++at;
  }
  return codes;
}

// One line, and nothing before its end that a terminal acts on.
template <class Unit>
void RequireOneCleanLine(const std::basic_string<Unit>& line) {
  Require(!line.empty() && line.back() == Unit{'\n'});
  const std::optional<std::u32string> codes =
      CodePoints(std::basic_string_view<Unit>(line).substr(0, line.size() - 1));
  Require(codes.has_value());
  for (const char32_t code : *codes) {
    Require(!Forbidden(code));
  }
}

// ----- reading the message back -----

int HexDigit(std::uint32_t unit) {
  if (unit >= '0' && unit <= '9') {
    return static_cast<int>(unit - '0');
  }
  if (unit >= 'a' && unit <= 'f') {
    return static_cast<int>(unit - 'a' + 10);
  }
  return -1;
}

// A path as shown, from `at`: a quoted one up to its closing quote, a plain
// one up to the first ": ". Moves `at` past it.
template <class Unit>
std::optional<std::basic_string<Unit>> ReadShown(std::basic_string_view<Unit> line, std::size_t& at) {
  std::basic_string<Unit> path;
  if (at >= line.size() || line[at] != Unit{'"'}) {
    const std::size_t end = line.find(Text<Unit>(": "), at);
    if (end == std::basic_string_view<Unit>::npos) {
      return std::nullopt;
    }
    path = line.substr(at, end - at);
    at = end;
    return path;
  }
  for (++at; at < line.size(); ++at) {
    const std::uint32_t unit = static_cast<std::make_unsigned_t<Unit>>(line[at]);
    if (unit == '"') {
      ++at;
      return path;
    }
    if (unit != '\\') {
      path += line[at];
      continue;
    }
    if (++at == line.size()) {
      return std::nullopt;
    }
    const std::uint32_t kind = static_cast<std::make_unsigned_t<Unit>>(line[at]);
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' && sizeof(Unit) == 2 ? 4 : 0;
    if (digits == 0) {
      const std::string_view Simple = "\\\\\"\"n\nt\tr\r";  // pairs: the letter, what it stands for
      const std::size_t found = Simple.find(static_cast<char>(kind));
      if (kind > 0x7F || found == std::string_view::npos || found % 2 != 0) {
        return std::nullopt;
      }
      path += static_cast<Unit>(Simple[found + 1]);
      continue;
    }
    std::uint32_t value = 0;
    for (std::size_t digit = 0; digit < digits; ++digit) {
      if (++at == line.size() || HexDigit(static_cast<std::make_unsigned_t<Unit>>(line[at])) < 0) {
        return std::nullopt;
      }
      value = value * 16 +
              static_cast<std::uint32_t>(HexDigit(static_cast<std::make_unsigned_t<Unit>>(line[at])));
    }
    path += static_cast<Unit>(value);
  }
  return std::nullopt;  // no closing quote
}

template <class Unit>
bool Skip(std::basic_string_view<Unit> line, std::size_t& at, std::string_view ascii) {
  if (line.substr(at).starts_with(Text<Unit>(ascii))) {
    at += ascii.size();
    return true;
  }
  return false;
}

// "pairswap: PATH: [its target TARGET: ]REASON\n" read back, against the
// path, the target and the reason that made it.
template <class Unit>
void RequireReadsBack(const std::basic_string<Unit>& message, const std::basic_string<Unit>& path,
                      const std::basic_string<Unit>& target, std::string_view reason) {
  const std::basic_string_view<Unit> line = message;
  std::size_t at = 0;
  Require(Skip(line, at, "pairswap: "));
  const auto read_path = ReadShown(line, at);
  Require(read_path.has_value() && *read_path == path);
  Require(Skip(line, at, ": "));
  if (Skip(line, at, "its target ")) {
    const auto read_target = ReadShown(line, at);
    Require(read_target.has_value() && !read_target->empty() && *read_target == target);
    Require(Skip(line, at, ": "));
  } else {
    Require(target.empty());
  }
  Require(line.substr(at) == Text<Unit>(std::string(reason) + "\n"));
}

// A path with nothing to hide is shown as it is: no quotes, no escapes.
template <class Unit>
void RequirePlainStaysPlain(const std::basic_string<Unit>& path, const std::basic_string<Unit>& shown) {
  const std::optional<std::u32string> codes = CodePoints(std::basic_string_view<Unit>(path));
  bool plain = codes.has_value() && !path.empty() && path.front() != Unit{'"'} && path.front() != Unit{' '} &&
               path.back() != Unit{' '} && path.find(Text<Unit>(": ")) == std::basic_string<Unit>::npos;
  for (std::size_t at = 0; plain && at < codes->size(); ++at) {
    plain = !Forbidden((*codes)[at]);
  }
  Require(plain == (shown == path));
}

// ----- the two forms -----

const Status Missing = Failed(Failure::Missing, "No such file or directory");

void CheckPosix(std::string_view input) {
  const std::size_t nul = input.find('\0');
  const std::string path(input.substr(0, nul));
  std::string target(nul == std::string_view::npos ? "" : input.substr(nul + 1));
  target = target.substr(0, target.find('\0'));
  const std::string line = FailureLine(path.c_str(), Missing, nullptr, target);
  RequireOneCleanLine(line);
  RequireReadsBack(line, path, target, "No such file or directory");
  RequirePlainStaysPlain(path, ShownUtf8(path));
}

void CheckWindows(std::string_view input) {
  std::u16string units;
  for (std::size_t at = 0; at + 1 < input.size(); at += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(input[at]) |
                                   static_cast<unsigned char>(input[at + 1]) << 8);
  }
  const std::size_t nul = units.find(u'\0');
  const std::u16string path = units.substr(0, nul);
  std::u16string target = nul == std::u16string::npos ? u"" : units.substr(nul + 1);
  target = target.substr(0, target.find(u'\0'));
  // The tool's own line, as report.cpp builds it on Windows.
  std::u16string line = u"pairswap: " + ShownUtf16<char16_t>(path) + u": ";
  if (!target.empty()) {
    line += u"its target " + ShownUtf16<char16_t>(target) + u": ";
  }
  line += u"No such file or directory\n";
  RequireOneCleanLine(line);
  RequireReadsBack(line, path, target, "No such file or directory");
  RequirePlainStaysPlain(path, ShownUtf16<char16_t>(path));
}

}  // namespace
}  // namespace pairswap

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    pairswap::CheckPosix(input);
  } else {
    pairswap::CheckWindows(input);
  }
  return 0;
}
