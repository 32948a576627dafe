// The system on POSIX: the console is always the terminal's or nobody's, and
// the output is found and replaced by the files beside this one.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

#include "os/posix/posix.hpp"

namespace pairswap {

namespace {

class PosixSystem final : public System {
 public:
  // Past a file-size limit, a write must fail with EFBIG and be cleaned up,
  // not kill the process halfway through a save.
  PosixSystem() { signal(SIGXFSZ, SIG_IGN); }

  Console StartedConsole() override { return {}; }
  Path ParentName() override { return {}; }
  void WaitForEnter() override {}

  void WriteError(PathView message) override {
    const auto* data = reinterpret_cast<const std::uint8_t*>(message.data());
    (void)WriteAll(error_, ByteSpan(data, message.size()));
  }

  bool Exists(const char* path) override {
    struct stat status {};
    return stat(path, &status) == 0;
  }

  bool SameFile(const char* one, const char* other) override {
    struct stat first {};
    struct stat second {};
    return stat(one, &first) == 0 && stat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  }

  Status FindOutput(const char* path, std::unique_ptr<Output>& output, std::string& link_target) override {
    return Find(path, false, output, link_target);
  }
  Status FindWriteOnlyOutput(const char* path, std::unique_ptr<Output>& output,
                             std::string& link_target) override {
    return Find(path, true, output, link_target);
  }

  static Status Find(const char* path, bool write_only, std::unique_ptr<Output>& output,
                     std::string& link_target) {
    posix::Found found;
    found.write_only = write_only;
    if (Status status = posix::FindOutput(path, found, link_target); !status.ok()) {
      return status;
    }
    output = std::make_unique<posix::PosixOutput>(std::move(found));
    return Fine();
  }

  // The time left after an interruption is slept too.
  void Pause(std::chrono::milliseconds time) override {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    struct timespec left {
      static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(time - seconds).count())
    };
    (void)posix::AgainIfInterrupted([&] { return nanosleep(&left, &left); });  // else only a bad time
  }

  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;
  ~PosixSystem() override { (void)error_.Release(); }

 private:
  File error_{STDERR_FILENO};
};

}  // namespace

PlatformSystem::PlatformSystem() {
  static_assert(sizeof(PosixSystem) <= sizeof room_ && alignof(PosixSystem) <= alignof(std::max_align_t));
  system_ = new (room_) PosixSystem;
}

PlatformSystem::~PlatformSystem() { system_->~System(); }

}  // namespace pairswap
