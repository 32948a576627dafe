// What the tool says on stderr: one line per failure, or the usage text.
#pragma once

#include <string>

#include "os/path.hpp"
#include "os/status.hpp"
#include "os/system.hpp"

namespace pairswap {

enum ExitStatus : int {
  ExitSuccess = 0,
  ExitFailure = 1,  // a file could not be read or written
  ExitUsage = 2,    // the command line was wrong; nothing was touched
};

// "pairswap: PATH: REASON", or "pairswap: REASON" when `path` is null, on one
// line whatever the path holds; a hint, when given, follows in parentheses.
// A failure at the target of a link that PATH leads through reads
// "pairswap: PATH: its target TARGET: REASON". A new file left behind is
// named at the end of the consequence. Paths are shown as
// shown_path.hpp says: quoted where they need it, so that no path reads as
// another, nor as a path with a target.
Path FailureLine(const PathChar* path, const Status& status, const char* hint = nullptr,
                 const Path& link_target = {}, const Path& left_behind = {});

// Writes the failure's line to standard error.
void ReportFailure(System& system, const PathChar* path, const Status& status, const char* hint = nullptr,
                   const Path& link_target = {}, const Path& left_behind = {});

// The usage text, after "pairswap: LEAD" on a line of its own where a lead
// is given (start.hpp's UsageLead), in one write.
void ReportUsage(System& system, const std::string& lead = {});

}  // namespace pairswap
