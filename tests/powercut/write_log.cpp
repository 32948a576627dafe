/*
 * Turns a log file into a list of entries and fetches their data on request. read_write_log checks
 * the header, then steps from one entry header to the next, noting where each write's data starts
 * without loading it; read_data later reopens the same path and reads from that offset. The log
 * must therefore stay unchanged between the two calls.
 */
#include "write_log.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace powercut {
namespace {

constexpr std::uint64_t log_magic = 0x6a736677736872ULL;
constexpr std::uint64_t log_version = 1;
constexpr std::uint64_t flush_flag = 1U << 0U;
constexpr std::uint64_t fua_flag = 1U << 1U;
constexpr std::uint64_t discard_flag = 1U << 2U;
constexpr std::uint64_t mark_flag = 1U << 3U;
constexpr std::uint64_t metadata_flag = 1U << 4U;
// The FUA, mark and metadata bits are accepted but do not affect an entry's kind.
constexpr std::uint64_t known_flags = flush_flag | fua_flag | discard_flag | mark_flag | metadata_flag;

// Starts at the last byte and shifts it up, so the host's byte order does not matter: 01 02 and
// six zeros give 0x0201, 513.
std::uint64_t little_endian_64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8U) | bytes[i];
  }
  return value;
}

std::uint32_t little_endian_32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8U) | bytes[i];
  }
  return value;
}

// Whole sector or nothing: false at the end of the file.
bool read_sector(std::ifstream& file, std::uint64_t offset, std::vector<unsigned char>& sector) {
  // A short read leaves the stream failed, and a seek would then do nothing.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(sector.data()), static_cast<std::streamsize>(sector.size()));
  return file.gcount() == static_cast<std::streamsize>(sector.size());
}

}  // namespace

WriteLog read_write_log(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error(path + ": cannot open");
  }
  std::vector<unsigned char> header(512);
  if (!read_sector(file, 0, header)) {
    throw std::runtime_error(path + ": no log header");
  }
  if (little_endian_64(header.data()) != log_magic || little_endian_64(header.data() + 8) != log_version) {
    throw std::runtime_error(path + ": not a write log of version 1");
  }
  WriteLog log;
  log.sector_size = little_endian_32(header.data() + 24);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 520 & 519 is
  // 512 and is refused.
  if (log.sector_size < 512 || (log.sector_size & (log.sector_size - 1)) != 0) {
    throw std::runtime_error(path + ": bad sector size");
  }
  file.seekg(0, std::ios::end);
  const auto file_size = static_cast<std::uint64_t>(file.tellg());
  std::vector<unsigned char> sector(log.sector_size);
  std::uint64_t offset = log.sector_size;
  while (read_sector(file, offset, sector)) {
    const std::uint64_t flags = little_endian_64(sector.data() + 16);
    if ((flags & ~known_flags) != 0) {
      throw std::runtime_error(path + ": entry " + std::to_string(log.entries.size()) + " has unknown flags");
    }
    Entry entry;
    entry.sector = little_endian_64(sector.data());
    entry.sectors = little_endian_64(sector.data() + 8);
    entry.data_offset = offset + log.sector_size;
    // A flush that carries sectors counts as a write, so its data is replayed and it ends no
    // window in crash_states.
    entry.kind = (flags & discard_flag) != 0                       ? Kind::discard
                 : (flags & flush_flag) != 0 && entry.sectors == 0 ? Kind::flush
                                                                   : Kind::write;
    // A discard names sectors but has no data in the log. With 512-byte sectors, a write of 8
    // whose header is at 512 has data at 1024 and the next header at 5120.
    const std::uint64_t data = entry.kind == Kind::write ? entry.sectors * log.sector_size : 0;
    if (entry.data_offset + data > file_size) {
      break;  // cut off while qemu was writing it
    }
    log.entries.push_back(entry);
    offset = entry.data_offset + data;
  }
  return log;
}

// Asking for fewer sectors than the entry has gives the start of a torn write; asking for more
// would run into the entries after it.
std::string read_data(const std::string& log_path, const WriteLog& log, const Entry& entry,
                      std::uint64_t sectors) {
  std::ifstream file(log_path, std::ios::binary);
  std::string data(sectors * log.sector_size, '\0');
  file.seekg(static_cast<std::streamoff>(entry.data_offset));
  file.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (file.gcount() != static_cast<std::streamsize>(data.size())) {
    throw std::runtime_error(log_path + ": short data");
  }
  return data;
}

}  // namespace powercut
