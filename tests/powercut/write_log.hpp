// A disk's write log in the dm-log-writes format, as qemu's blklogwrites
// driver records it: sector 0 holds the log's header, then every write,
// discard and flush follows in the order it completed, each as one sector of
// entry header and, for a write, its data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace powercut {

enum class Kind { write, flush, discard };

struct Entry {
  Kind kind = Kind::write;
  std::uint64_t sector = 0;       // in the log's sectors
  std::uint64_t sectors = 0;      // how many
  std::uint64_t data_offset = 0;  // where its data starts in the log file
};

struct WriteLog {
  std::uint32_t sector_size = 512;
  std::vector<Entry> entries;
};

// Reads every entry up to the end of the file (the header's count lags
// behind until the next flush). Throws std::runtime_error on a damaged log.
WriteLog read_write_log(const std::string& path);

// The data of a write, `sectors` of them from its start.
std::string read_data(const std::string& log_path, const WriteLog& log, const Entry& entry,
                      std::uint64_t sectors);

}  // namespace powercut
