#include "crash_states.hpp"

#include <algorithm>
#include <map>
#include <sstream>

namespace powercut {
namespace {

struct Run {
  std::optional<std::size_t> start;
  std::optional<std::size_t> exit;
  std::string status;
};

// Runs by case, in the order their start markers were written.
std::vector<std::pair<std::string, Run>> runs_of(const std::vector<Marker>& markers) {
  std::vector<std::pair<std::string, Run>> runs;
  for (const Marker& marker : markers) {
    std::istringstream words(marker.text);
    std::string what;
    std::string name;
    words >> what >> name;
    auto found = std::find_if(runs.begin(), runs.end(), [&](const auto& run) { return run.first == name; });
    if (found == runs.end()) {
      runs.emplace_back(name, Run{});
      found = std::prev(runs.end());
    }
    if (what == "start") {
      found->second.start = marker.entry;
    }
    if (what == "exit") {
      found->second.exit = marker.entry;
      words >> found->second.status;
    }
  }
  return runs;
}

bool reached(const CrashState& state, std::size_t entry) {
  return entry < state.applied && state.lost != entry;
}

}  // namespace

std::vector<CrashState> crash_states(const WriteLog& log, const std::vector<Marker>& markers) {
  std::vector<CrashState> states;
  if (markers.empty()) {
    return states;
  }
  const std::size_t first = markers.front().entry;
  const std::size_t end = log.entries.size();
  auto is_marker = [&](std::size_t entry) {
    return std::any_of(markers.begin(), markers.end(), [&](const Marker& m) { return m.entry == entry; });
  };

  // A cut after every write and flush, from just before the first run.
  for (std::size_t applied = first; applied <= end; ++applied) {
    states.push_back({"prefix", applied, {}, 0});
  }

  // A cut while a flush was pending: the disk had kept all but one of the
  // writes since the last flush. Which one turns with each window.
  std::size_t window_start = first;
  std::size_t window_number = 0;
  for (std::size_t entry = first; entry <= end; ++entry) {
    if (entry < end && log.entries[entry].kind != Kind::flush) {
      continue;
    }
    std::vector<std::size_t> writes;
    for (std::size_t w = window_start; w < entry; ++w) {
      if (log.entries[w].kind == Kind::write && !is_marker(w)) {
        writes.push_back(w);
      }
    }
    if (writes.size() > 1) {  // losing the only write is a prefix already
      states.push_back({"lost", entry, writes[window_number % writes.size()], 0});
      ++window_number;
    }
    window_start = entry + 1;
  }

  // Each run's largest write (the last of equals: a write in place comes after
  // the new file's that could not be renamed), torn at its middle (on a 4 KiB
  // boundary).
  const std::uint64_t block = std::max<std::uint64_t>(1, 4096 / log.sector_size);
  for (const auto& [name, run] : runs_of(markers)) {
    if (!run.start) {
      continue;
    }
    const std::size_t stop = run.exit.value_or(end);
    std::optional<std::size_t> largest;
    for (std::size_t entry = *run.start + 1; entry < stop; ++entry) {
      const Entry& e = log.entries[entry];
      if (e.kind == Kind::write && e.sectors >= 2 * block &&
          (!largest || e.sectors >= log.entries[*largest].sectors)) {
        largest = entry;
      }
    }
    if (largest) {
      states.push_back({"torn", *largest + 1, {}, log.entries[*largest].sectors / 2 / block * block});
    }
  }
  return states;
}

std::string phases(const CrashState& state, const std::vector<Marker>& markers) {
  std::string line;
  for (const auto& [name, run] : runs_of(markers)) {
    if (!line.empty()) {
      line += ' ';
    }
    line += name + '=';
    if (run.exit && reached(state, *run.exit)) {
      line += "exit:" + run.status;
    } else if (run.start && reached(state, *run.start)) {
      line += "during";
    } else {
      line += "before";
    }
  }
  return line;
}

}  // namespace powercut
