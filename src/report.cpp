#include "report.hpp"

#include "version.hpp"

namespace pairswap {

// One write per message, so lines from parallel runs do not mix.
void ReportFailure(const PathChar* path, const Status& status) {
  Path line = Widen("pairswap: ");
  if (path != nullptr) {
    line += path;
    line += Widen(": ");
  }
  line += ErrorText(status);
  line += PathChar{'\n'};
  WriteError(line);
}

void ReportUsage() {
  WriteError(
      Widen("usage: pairswap INPUT [OUTPUT]\n"
            "Exchanges the two bytes of every 16-bit word of INPUT, pads the image with\n"
            "0xFF to 524288 bytes and writes it to OUTPUT, or back over INPUT.\n"
            "pairswap " PAIRSWAP_VERSION "\n"));
}

}  // namespace pairswap
