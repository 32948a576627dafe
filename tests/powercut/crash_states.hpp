// The states a disk can be left in by a power cut, taken from its write log:
// every prefix of the log, each flush window with one of its writes lost,
// and each run's largest write torn in half. Each state says where every run
// of the tool stood: not started, running, or exited with a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "write_log.hpp"

namespace powercut {

// A line that the guest wrote to its marker area: "start CASE" or
// "exit CASE STATUS"; `entry` is the write that carried it.
struct Marker {
  std::size_t entry = 0;
  std::string text;
};

struct CrashState {
  std::string kind;                 // prefix, lost or torn
  std::size_t applied = 0;          // the log's first `applied` entries reached the disk
  std::optional<std::size_t> lost;  // except this one
  std::uint64_t torn_sectors = 0;   // the last of them only this far (0: whole)
};

std::vector<CrashState> crash_states(const WriteLog& log, const std::vector<Marker>& markers);

// "CASE=before", "CASE=during" or "CASE=exit:STATUS" for every case, by
// which of its markers the state holds; separated by spaces.
std::string phases(const CrashState& state, const std::vector<Marker>& markers);

}  // namespace powercut
