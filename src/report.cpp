#include "report.hpp"

#include <type_traits>

#include "version.hpp"

namespace pairswap {

namespace {

// A path as it may be shown on a terminal: bytes that would break the line or
// drive the terminal (below 0x20, and 0x7F) are escaped; everything else,
// UTF-8 names included, passes as it is.
void AppendShown(Path& line, const PathChar* path) {
  static constexpr char Hex[] = "0123456789abcdef";
  for (; *path != PathChar{}; ++path) {
    const unsigned unit = static_cast<std::make_unsigned_t<PathChar>>(*path);
    if (unit >= 0x20 && unit != 0x7F) {
      line += *path;
      continue;
    }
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
        line += static_cast<PathChar>(Hex[unit >> 4]);
        line += static_cast<PathChar>(Hex[unit & 15]);
    }
  }
}

}  // namespace

// One write per message, so lines from parallel runs do not mix.
void ReportFailure(System& system, const PathChar* path, const Status& status, const char* hint) {
  Path line = Widen("pairswap: ");
  if (path != nullptr) {
    AppendShown(line, path);
    line += Widen(": ");
  }
  line += ErrorText(status);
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
