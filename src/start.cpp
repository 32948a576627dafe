/*
 * Turns what the system reports about the console and the parent process into decisions. The rules
 * depend on their arguments alone; the two functions that take a System fetch the facts and apply
 * them.
 */
#include "start.hpp"

#include <string_view>

#include "messages.hpp"

namespace pairswap {

bool LooksLikeDrop(bool console_is_own, PathView parent) {
  constexpr std::string_view Explorer = "explorer.exe";
  // Equal lengths keep the index into Explorer in range below.
  if (!console_is_own || parent.size() != Explorer.size()) {
    return false;
  }
  for (std::size_t at = 0; at < parent.size(); ++at) {
    const PathChar got = parent[at];
    // Folds only A to Z, whatever the locale: 'E' (69) plus 32 is 'e' (101).
    const PathChar lower =
        got >= PathChar{'A'} && got <= PathChar{'Z'} ? static_cast<PathChar>(got + ('a' - 'A')) : got;
    if (lower != static_cast<PathChar>(Explorer[at])) {
      return false;
    }
  }
  return true;
}

bool WaitsForEnter(bool console_is_own, bool window_visible, bool input_is_console) {
  return console_is_own && window_visible && input_is_console;
}

bool RefuseDrop(bool two_paths, bool output_exists, bool same_file) {
  // Two names of one file, or an output that does not exist yet, pass.
  return two_paths && output_exists && !same_file;
}

std::string UsageLead(bool dropped, int arguments) {
  if (dropped) {
    // Three dropped files are counted in the message; zero to two get the fixed text.
    return arguments > 2 ? messages::FilesDropped(arguments) : std::string(messages::NoFileDropped);
  }
  return arguments > 2 ? messages::ArgumentsGiven(arguments) : std::string();
}

bool StartedByDrop(System& system) {
  const System::Console console = system.StartedConsole();
  return console.own && LooksLikeDrop(true, system.ParentName());
}

void HoldConsoleOnFailure(System& system) {
  const System::Console console = system.StartedConsole();
  if (!WaitsForEnter(console.own, console.window_visible, console.input_is_console)) {
    return;
  }
  // Made when compiling: this may follow a refusal for want of memory.
  static constexpr auto PressEnter = WidenFixed(messages::PressEnterToClose);
  // The prompt goes out first, or the window would wait without saying why.
  system.WriteError(PressEnter.view());
  system.WaitForEnter();
}

}  // namespace pairswap
