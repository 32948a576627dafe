// Replays a disk's write log onto a copy of the disk as it was when the log
// began, as a power cut would have left it.
//
//   powercut_replay plan LOG MARKER_SECTOR
//     The crash states worth checking, one a line:
//     KIND APPLIED LOST TORN CASE=PHASE...
//     Writes at or past MARKER_SECTOR are the guest's markers of each run's
//     start and exit.
//   powercut_replay make LOG BASE OUT APPLIED LOST TORN
//     OUT: BASE with the log's first APPLIED entries, without entry LOST
//     (- for none), the last of them cut to TORN sectors (0: whole); APPLIED
//     may be "all".

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash_states.hpp"
#include "write_log.hpp"

namespace {

using powercut::Entry;
using powercut::Kind;
using powercut::WriteLog;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t done = pwrite(fd, data, size, offset);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      fail("write");
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += done;
  }
}

// Only the parts of BASE that hold data: the images are mostly holes.
void copy_sparse(const std::string& base, int out) {
  const int in = open(base.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fail(base);
  }
  const off_t size = lseek(in, 0, SEEK_END);
  if (size < 0 || ftruncate(out, size) != 0) {
    fail("size of the copy");
  }
  std::vector<char> buffer(1 << 20);
  off_t data = lseek(in, 0, SEEK_DATA);
  while (data >= 0 && data < size) {
    const off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) {
      fail(base);
    }
    for (off_t at = data; at < hole;) {
      const ssize_t got = pread(in, buffer.data(), buffer.size(), at);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        fail(base);
      }
      write_all(out, buffer.data(), static_cast<std::size_t>(got), at);
      at += got;
    }
    data = lseek(in, hole, SEEK_DATA);
  }
  if (data < 0 && errno != ENXIO) {
    fail(base);
  }
  close(in);
}

// Each marker is a line at the start of a sector of the marker area. The
// guest's page cache may write a marker's whole block again with the next
// one: a marker counts from the first write that carries it.
std::vector<powercut::Marker> markers(const std::string& log_path, const WriteLog& log,
                                      std::uint64_t marker_sector) {
  std::vector<powercut::Marker> found;
  for (std::size_t i = 0; i < log.entries.size(); ++i) {
    const Entry& entry = log.entries[i];
    if (entry.kind != Kind::write || entry.sector < marker_sector) {
      continue;
    }
    const std::string data = powercut::read_data(log_path, log, entry, entry.sectors);
    for (std::size_t at = 0; at < data.size(); at += log.sector_size) {
      const std::string sector = data.substr(at, log.sector_size);
      const std::string text = sector.substr(0, sector.find_first_of(std::string("\n\0", 2)));
      const bool known =
          std::any_of(found.begin(), found.end(), [&](const powercut::Marker& m) { return m.text == text; });
      if (!text.empty() && !known) {
        found.push_back({i, text});
      }
    }
  }
  return found;
}

int plan(const std::string& log_path, std::uint64_t marker_sector) {
  const WriteLog log = powercut::read_write_log(log_path);
  const auto found = markers(log_path, log, marker_sector);
  for (const auto& state : powercut::crash_states(log, found)) {
    std::cout << state.kind << ' ' << state.applied << ' '
              << (state.lost ? std::to_string(*state.lost) : std::string("-")) << ' ' << state.torn_sectors
              << ' ' << powercut::phases(state, found) << '\n';
  }
  return 0;
}

struct Files {
  std::string log;
  std::string base;  // the disk as it was when the log began
  std::string out;
};

int make(const Files& files, const powercut::CrashState& state) {
  const std::string& log_path = files.log;
  const WriteLog log = powercut::read_write_log(log_path);
  if (state.applied == static_cast<std::size_t>(-1)) {
    return make(files, {state.kind, log.entries.size(), state.lost, state.torn_sectors});
  }
  if (state.applied > log.entries.size()) {
    throw std::runtime_error("the log has fewer entries");
  }
  const int out = open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    fail(files.out);
  }
  copy_sparse(files.base, out);
  for (std::size_t i = 0; i < state.applied; ++i) {
    const Entry& entry = log.entries[i];
    if (state.lost == i) {
      continue;
    }
    const bool torn = i + 1 == state.applied && state.torn_sectors != 0;
    const std::uint64_t sectors = torn ? state.torn_sectors : entry.sectors;
    const auto offset = static_cast<off_t>(entry.sector * log.sector_size);
    if (entry.kind == Kind::write) {
      const std::string data = powercut::read_data(log_path, log, entry, sectors);
      write_all(out, data.data(), data.size(), offset);
    } else if (entry.kind == Kind::discard) {  // reads back as zeros or as before: zeros
      const std::string zeros(sectors * log.sector_size, '\0');
      write_all(out, zeros.data(), zeros.size(), offset);
    }
  }
  if (close(out) != 0) {
    fail(files.out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "plan") {
      return plan(args[1], std::stoull(args[2]));
    }
    if (args.size() == 7 && args[0] == "make") {
      constexpr std::size_t all = static_cast<std::size_t>(-1);
      powercut::CrashState state{"", args[4] == "all" ? all : std::stoul(args[4]), {}, std::stoull(args[6])};
      if (args[5] != "-") {
        state.lost = std::stoul(args[5]);
      }
      return make({args[1], args[2], args[3]}, state);
    }
  } catch (const std::exception& error) {
    std::cerr << "powercut_replay: " << error.what() << '\n';
    return 1;
  }
  std::cerr << "usage: powercut_replay plan LOG MARKER_SECTOR\n"
               "       powercut_replay make LOG BASE OUT APPLIED LOST TORN\n";
  return 2;
}
