/*
 * Puts together the command words that go before the tool's own, and probes the user and the shell
 * beforehand for a reason such a run would fail.
 */
#include "support/private_mounts.hpp"

#include <unistd.h>

#include "support/mount.hpp"

namespace pairswap::testing {

std::vector<std::string> InPrivateMounts(const std::string& script) {
  // The last word becomes the script's $0, so the tool's path and arguments, appended after it,
  // are exactly what "$@" holds.
  return {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"};
}

std::string PrivateMountsMissing(const std::string& also) {
  if (geteuid() != 0) {
    return "mounts of a run's own need root";
  }
  if (!Shell("command -v unshare " + also + " >/dev/null")) {
    return "mounts of a run's own need unshare" + (also.empty() ? std::string() : " and " + also);
  }
  return "";
}

std::vector<std::string> WithoutProc() { return InPrivateMounts("mount -t tmpfs none /proc && exec \"$@\""); }

std::string WithoutProcMissing() {
  if (ToolNeedsProc) {
    return "the sanitizers' runtime needs /proc: hidden only in a build without them";
  }
  return PrivateMountsMissing();
}

}  // namespace pairswap::testing
