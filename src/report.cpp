#include "report.hpp"

#include "shown_path.hpp"
#include "version.hpp"

namespace pairswap {

Path FailureLine(const PathChar* path, const Status& status, const char* hint, const Path& target) {
  Path line = Widen("pairswap: ");
  if (path != nullptr) {
    line += ShownPath(path);
    line += Widen(": ");
  }
  if (!target.empty()) {
    line += Widen("its target ");
    line += ShownPath(target);
    line += Widen(": ");
  }
  line += ErrorText(status);
  if (status.consequence != nullptr) {
    line += Widen("; ");
    line += Widen(status.consequence);
  }
  if (hint != nullptr) {
    line += Widen(" (");
    line += Widen(hint);
    line += PathChar{')'};
  }
  line += PathChar{'\n'};
  return line;
}

// One write per message, so lines from parallel runs do not mix.
void ReportFailure(System& system, const PathChar* path, const Status& status, const char* hint,
                   const Path& target) {
  system.WriteError(FailureLine(path, status, hint, target));
}

void ReportUsage(System& system) {
  system.WriteError(
      Widen("usage: pairswap INPUT [OUTPUT]\n"
            "Exchanges the two bytes of every 16-bit word of INPUT, pads the image with\n"
            "0xFF to 524288 bytes and writes it to OUTPUT, or back over INPUT.\n"
            "pairswap " PAIRSWAP_VERSION "\n"));
}

}  // namespace pairswap
