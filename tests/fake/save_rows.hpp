// One row of the save's decision table and its check: a kind of output, the
// facts the system finds and the steps that fail, and what the save must
// leave and say.
#pragma once

#include <initializer_list>
#include <optional>
#include <vector>

#include "fake/fake_system.hpp"

namespace pairswap::testing {

// A span of time a wait must fall within.
struct Within {
  std::chrono::milliseconds least{0};
  std::chrono::milliseconds most{0};
};

// The manual's "about a second" that the save waits for a holder.
inline constexpr Within AboutASecond = {std::chrono::milliseconds(500), std::chrono::milliseconds(2000)};
// The manual's "up to 4 seconds" that a save may go on after the console
// closes (Windows ends the process about 5 s after it): up to 4, and not
// much less.
inline constexpr Within ConsoleCloseGrace = {std::chrono::milliseconds(3000),
                                             std::chrono::milliseconds(4000)};
// More fresh names taken than any save may try; and the most it may try.
inline constexpr int EveryName = 1000000;
inline constexpr int FreshNamesAtMost = 1000;
// Longer than any wait the save may make.
inline constexpr std::chrono::milliseconds Forever = std::chrono::hours(1);

struct Row {
  const char* name;
  Route route = Route::Unsaid;  // expected, and said by every row
  OutputKind kind = OutputKind::Regular;
  std::map<Step, Failure> failing = {};
  Facts facts = {};
  // Expected:
  Holds holds = Holds::Image;
  Failure reported = Failure::None;
  bool left = false;  // the new file's name stays beside the output, and the message names it
  // What the message adds about what was left; by default, that part of the
  // image went out where it did, and nothing otherwise.
  std::optional<const char*> says = std::nullopt;
  std::optional<int> flushes = std::nullopt;  // what making it durable costs, where the row is about that
  Within waited = {};                         // how long the save waited for a holder: by default not at all
  std::optional<int> renames = std::nullopt;  // renames tried, where the row is about them
  std::optional<int> renames_at_most = std::nullopt;  // a bound on them, where the row is about giving up
  std::optional<std::uint64_t> room = std::nullopt;   // the room a device too small is said to have
  std::optional<const char*> reason = std::nullopt;   // the reason the message gives, where it is the save's
  std::optional<Condition> condition = std::nullopt;  // ... where it is the system's words for a condition
};

// Runs the save on a fake disk as the row says and checks every invariant
// that holds for all rows, and the row's own expectations.
void CheckSave(const Row& row);

// The kinds column: each row, written for an existing output, run as it is
// and again for a new output, named with "NewOutput" after it. A new output
// has nothing under its name before the save: where the row expects the old
// file kept, it expects nothing there.
std::vector<Row> ForRegularAndNew(std::initializer_list<Row> rows);

// The per-part column: each row, written for the owner (Step::GiveOwner and
// Facts::owner_matches), run as it is and again for the label
// (Step::GiveLabel, Facts::label_matches), named with the part before it.
std::vector<Row> ForOwnerAndLabel(std::initializer_list<Row> rows);

using F = Failure;
inline constexpr auto Replaced = Route::Replaced;
inline constexpr auto InPlace = Route::InPlace;
inline constexpr auto Refused = Route::Refused;
using S = Step;
inline constexpr auto New = OutputKind::New;
inline constexpr auto Storage = OutputKind::Storage;
inline constexpr auto Pipe = OutputKind::Pipe;
inline constexpr std::uint64_t Short = 524288 - 1;

// The behaviours the power-cut test shows.
inline constexpr Behaviour Ext4 = {.unnamed_flush_keeps_length = true, .folder_flush_carries_rename = true};
inline constexpr Behaviour Btrfs = {.unnamed_flush_keeps_length = false, .folder_flush_carries_rename = true};
inline constexpr Behaviour Vfat = {};
inline constexpr Behaviour Unknown = {};
inline constexpr Behaviour Windows = {.denied_may_be_sharing = true};

}  // namespace pairswap::testing
