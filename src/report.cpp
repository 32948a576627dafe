/*
 * Composes the tool's messages as single strings in the platform's path characters and hands them
 * to the system. Fixed words are widened, paths go through ShownPath for quoting, and the reason
 * is worked out from the status. Building the line is kept apart from writing it.
 */
#include "report.hpp"

#include <string>

#include "shown_path.hpp"
#include "version.hpp"

namespace pairswap {

namespace {

// The reason as words. A device too small for the image says both sizes.
Path Reason(const Status& status) {
  if (status.is(Failure::TooSmall)) {
    return Widen(messages::DeviceTooSmall(status.bytes).c_str());
  }
  return ErrorText(status);
}

}  // namespace

Path FailureLine(const PathChar* path, const Status& status, const char* hint, const Path& link_target,
                 const Path& left_behind) {
  Path line = Widen("pairswap: ");
  if (path != nullptr) {
    line += ShownPath(path);
    line += Widen(": ");
  }
  // The target is left out when a file was left behind, so a line names at most one path besides
  // `path`.
  if (!link_target.empty() && left_behind.empty()) {
    line += Widen("its target ");
    line += ShownPath(link_target);
    line += Widen(": ");
  }
  line += Reason(status);
  if (status.consequence != nullptr) {
    line += Widen("; ");
    line += Widen(status.consequence);
    // Named only after a consequence, whose text brings its own colon: "could not be removed:"
    // plus this space and the name.
    if (!left_behind.empty()) {
      line += PathChar{' '};
      line += ShownPath(left_behind);
    }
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
                   const Path& link_target, const Path& left_behind) {
  system.WriteError(FailureLine(path, status, hint, link_target, left_behind));
}

void ReportUsage(System& system, const std::string& lead) {
  Path text;
  if (!lead.empty()) {
    text = Widen(("pairswap: " + lead + "\n").c_str());
  }
  // The literals join when compiling, so PAIRSWAP_VERSION must itself be a string literal.
  text += Widen(
      "usage: pairswap INPUT [OUTPUT]\n"
      "Exchanges the two bytes of every 16-bit word of INPUT, pads the image with\n"
      "0xFF to 524288 bytes and writes it to OUTPUT, or back over INPUT.\n"
      "pairswap " PAIRSWAP_VERSION "\n");
  system.WriteError(text);
}

}  // namespace pairswap
