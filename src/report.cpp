#include "report.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "version.hpp"

namespace pairswap {

namespace {

void AppendEscaped(Path& line, unsigned unit) {
  static constexpr char Hex[] = "0123456789abcdef";
  line += PathChar{'\\'};
  switch (unit) {
    case '\n':
      line += PathChar{'n'};
      break;
    case '\t':
      line += PathChar{'t'};
      break;
    case '\r':
      line += PathChar{'r'};
      break;
    default:
      line += PathChar{'x'};
      line += static_cast<PathChar>(Hex[(unit >> 4) & 15]);
      line += static_cast<PathChar>(Hex[unit & 15]);
  }
}

// C0 controls and DEL, and C1 controls (0x80-0x9F: some terminals act on
// them, as on CSI 0x9B).
bool IsControl(unsigned code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// The length of the valid UTF-8 sequence that starts at `text`, or 0 where
// the bytes there are not one (a stray continuation byte, an overlong form,
// a surrogate, or a sequence cut short).
std::size_t Utf8Length(const unsigned char* text) {
  struct Form {
    unsigned mask, lead;  // the lead byte's marker bits
    std::size_t length;
    std::uint32_t least;  // the lowest code point of this length: no overlong forms
  };
  static constexpr Form Forms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  if (text[0] < 0x80) {
    return 1;
  }
  const Form* form = std::find_if(std::begin(Forms), std::end(Forms),
                                  [&](const Form& each) { return (text[0] & each.mask) == each.lead; });
  if (form == std::end(Forms)) {
    return 0;
  }
  const std::size_t length = form->length;
  std::uint32_t code = text[0] & ~form->mask & 0xFF;
  for (std::size_t at = 1; at < length; ++at) {
    if ((text[at] & 0xC0) != 0x80) {  // the terminating NUL stops here too
      return 0;
    }
    code = code << 6 | (text[at] & 0x3F);
  }
  const bool valid = code >= form->least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  return valid ? length : 0;
}

// A path as it may be shown on a terminal: control characters, which would
// break the line or drive the terminal, are escaped; everything else passes
// as it is. POSIX paths are bytes, shown as UTF-8: a C1 control encoded in
// UTF-8 has both its bytes escaped, and so has a lone byte 0x80-0x9F that is
// no part of valid UTF-8. Windows paths are UTF-16 units.
void AppendShown(Path& line, const PathChar* path) {
  while (*path != PathChar{}) {
    const unsigned unit = static_cast<std::make_unsigned_t<PathChar>>(*path);
    std::size_t length = 1;
    bool control = IsControl(unit);
    if constexpr (sizeof(PathChar) == 1) {
      if (unit >= 0x80) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(path);
        length = std::max<std::size_t>(Utf8Length(bytes), 1);
        control = length == 1 ? control : bytes[0] == 0xC2 && IsControl(bytes[1]);
      }
    }
    for (std::size_t at = 0; at < length; ++at, ++path) {
      if (control) {
        AppendEscaped(line, static_cast<std::make_unsigned_t<PathChar>>(*path));
      } else {
        line += *path;
      }
    }
  }
}

}  // namespace

// One write per message, so lines from parallel runs do not mix.
void ReportFailure(System& system, const PathChar* path, const Status& status, const char* hint,
                   const Path& target) {
  Path line = Widen("pairswap: ");
  if (path != nullptr) {
    AppendShown(line, path);
    line += Widen(": ");
  }
  if (!target.empty() && !status.names_left_file) {
    line += Widen("its target ");
    AppendShown(line, target.c_str());
    line += Widen(": ");
  }
  line += ErrorText(status);
  if (status.consequence != nullptr) {
    line += Widen("; ");
    line += Widen(status.consequence);
    if (status.names_left_file) {
      line += PathChar{' '};
      AppendShown(line, target.c_str());
    }
  }
  if (hint != nullptr) {
    line += Widen(" (");
    line += Widen(hint);
    line += PathChar{')'};
  }
  line += PathChar{'\n'};
  system.WriteError(line);
}

void ReportUsage(System& system) {
  system.WriteError(
      Widen("usage: pairswap INPUT [OUTPUT]\n"
            "Exchanges the two bytes of every 16-bit word of INPUT, pads the image with\n"
            "0xFF to 524288 bytes and writes it to OUTPUT, or back over INPUT.\n"
            "pairswap " PAIRSWAP_VERSION "\n"));
}

}  // namespace pairswap
