// How the tool was started, and what that asks of the run: when a start
// counts as a drop, what a drop of N files means, and when a failure waits
// for Enter. Decided here from what the platform reports of its start
// (System::StartedConsole, ParentName), so that the rules hold and are
// checked on every platform alike.
#pragma once

#include <string>

#include "os/path.hpp"
#include "os/system.hpp"

namespace pairswap {

// Explorer starts a program that was double-clicked, or that files were
// dropped on, with a console of its own. `start`, the Run dialog, a
// scheduled task or a program that asks for a new console or none give it a
// console of its own too: only Explorer as the parent (its file name, in
// any letter case) makes it a drop.
bool LooksLikeDrop(bool console_is_own, PathView parent);

// A failure waits for Enter only where somebody can read it and answer: the
// console is the tool's own, its window can be seen, and its input is that
// console. Otherwise a hidden console (CREATE_NO_WINDOW) would wait for ever.
bool WaitsForEnter(bool console_is_own, bool window_visible, bool input_is_console);

// Explorer hands every file dropped on the tool over as an argument, in an
// order the user does not choose: two different existing files dropped
// together would have one converted over the other. Started that way, such a
// pair is refused (asked only of a run started so). From a prompt, a script
// or another program, two paths keep their meaning.
bool RefuseDrop(bool two_paths, bool output_exists, bool same_file);

// The line said before the usage where the command line names no run
// (`arguments`: how many came after the program's name), without its
// "pairswap: " and line end. A drop of no file (a double-click on the
// program) or of three or more says to drop one image file; more than two
// arguments given any other way say how many, and that a path with spaces
// goes between quotes (unquoted, it is split at each space). Empty where
// the usage says it all.
std::string UsageLead(bool dropped, int arguments);

// The rules above, asked of the system as the run needs them: the parent is
// looked up only where the console is the tool's own, so that a run from a
// prompt pays for no look.
bool StartedByDrop(System& system);
// Before a failed run ends: where the tool's console window would vanish
// with its message, says so and waits for Enter.
void HoldConsoleOnFailure(System& system);

}  // namespace pairswap
