#include "report.hpp"

#include <unistd.h>

#include <cstring>
#include <string>

#include "image/file_io.hpp"
#include "version.hpp"

namespace pairswap {

namespace {

// One write call per message, so lines from parallel runs do not mix. If
// stderr itself is gone there is nobody left to tell.
void Say(const std::string& text) {
  (void)WriteAll(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

void ReportFailure(const char* path, const Status& status) {
  std::string line = "pairswap: ";
  if (path != nullptr) {
    line += path;
    line += ": ";
  }
  line += status.text != nullptr ? status.text : std::strerror(status.error);
  line += '\n';
  Say(line);
}

void ReportUsage() {
  Say("usage: pairswap INPUT [OUTPUT]\n"
      "Exchanges the two bytes of every 16-bit word of INPUT, pads the image with\n"
      "0xFF to 524288 bytes and writes it to OUTPUT, or back over INPUT.\n"
      "pairswap " PAIRSWAP_VERSION "\n");
}

}  // namespace pairswap
