// The fault sweep, against the built binary under strace: in each kind of
// save, every file system call the save makes fails once, with each error
// that call can give; then each failure that sent the save another way (a
// refused new file, naming, identity or rename, after which the run still
// succeeded or wrote in place) is met again by a failure of each later call
// of that way. Every run must keep the promises: the output holds the old
// file or exactly the new image (or, written in place, a line says it is
// incomplete); exit 0 only with the new image there and flushed; a failure
// is one line that names the file and says what was left, in words that
// match what the files show; nothing stray unless the line names it; the
// input untouched where it is not the output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "messages.hpp"
#include "support/append_only.hpp"
#include "support/mount.hpp"
#include "support/scratch.hpp"
#include "support/tool.hpp"
#include "support/trace.hpp"

namespace pairswap::testing {
namespace {

namespace fs = std::filesystem;

// ----- the table: each call, and the errors it can give (its man page) -----
// Each row starts with the answer that may send the save another way (not
// offered, refused, already there), then a plain failure.

struct CallErrors {
  const char* call;
  std::vector<const char*> errors;
};

const CallErrors Errors[] = {
    {"openat",
     {"EOPNOTSUPP", "EACCES", "EIO", "ENOENT", "EPERM", "EROFS", "ENOSPC", "EDQUOT", "EISDIR", "EINVAL",
      "EEXIST", "EMFILE"}},
    {"read", {"EIO", "EINTR", "EISDIR"}},
    {"newfstatat", {"ENOENT", "EIO", "EACCES", "EOVERFLOW"}},
    {"statx", {"ENOSYS", "EIO", "EACCES"}},
    {"fstatfs", {"ENOSYS", "EIO"}},
    {"faccessat2", {"EACCES", "EIO", "EROFS", "ENOSYS", "EPERM"}},
    {"readlinkat", {"EINVAL", "EIO", "EACCES", "ENOENT"}},
    {"fcntl", {"EINVAL", "EACCES"}},
    {"ioctl", {"ENOTTY", "EIO", "EINVAL", "EOPNOTSUPP"}},
    {"lseek", {"ESPIPE", "EINVAL", "ENXIO"}},
    {"flistxattr", {"EOPNOTSUPP", "EIO", "ERANGE", "E2BIG"}},
    {"fgetxattr", {"ENODATA", "EIO", "EOPNOTSUPP", "ERANGE"}},
    {"fsetxattr", {"EOPNOTSUPP", "EIO", "EPERM", "ENOSPC", "E2BIG", "EDQUOT", "EINVAL"}},
    {"fremovexattr", {"EOPNOTSUPP", "EIO", "EPERM"}},
    {"fchmod", {"EPERM", "EIO", "EROFS", "ENOSYS"}},
    {"fchown", {"EPERM", "EIO", "EINVAL", "EROFS"}},
    {"fallocate", {"EOPNOTSUPP", "ENOSPC", "EIO", "EFBIG", "EINTR", "EPERM", "ENOSYS", "EINVAL"}},
    {"ftruncate", {"EFBIG", "EIO", "EPERM", "EINVAL"}},
    {"write", {"ENOSPC", "EIO", "EDQUOT", "EFBIG", "EINTR", "EPERM"}},
    {"pwrite64", {"ENOSPC", "EIO", "EDQUOT", "EFBIG", "EINTR"}},
    {"fsync", {"EIO", "EINVAL", "ENOSPC", "EROFS", "EDQUOT"}},
    {"fdatasync", {"EIO", "EINVAL", "ENOSPC", "EROFS", "EDQUOT"}},
    {"syncfs", {"EIO", "ENOSPC", "EDQUOT"}},
    {"linkat",
     {"EEXIST", "EIO", "EPERM", "ENOENT", "EXDEV", "ENOSPC", "EROFS", "EACCES", "EMLINK", "EDQUOT"}},
    {"renameat",
     {"EXDEV", "EIO", "EBUSY", "EACCES", "EPERM", "EINVAL", "EEXIST", "ENOSPC", "EROFS", "ENOTEMPTY",
      "EDQUOT"}},
    {"renameat2",
     {"EXDEV", "EIO", "EBUSY", "EACCES", "EPERM", "EINVAL", "EEXIST", "ENOSPC", "EROFS", "ENOTEMPTY",
      "EDQUOT"}},
    {"unlinkat", {"EBUSY", "EIO", "EPERM", "EACCES", "EROFS"}},
    {"close", {"EIO", "EINTR", "ENOSPC", "EDQUOT"}},
};

// A later call of a way the save took instead fails with the first error of
// its row only: where the call has one, the refusal that may send the save
// another way again, so that fall-backs meet; else a plain failure. Every
// error of every row is met as a single fault.
constexpr std::size_t PairedErrors = 1;

const std::vector<const char*>* ErrorsOf(const std::string& call) {
  for (const CallErrors& row : Errors) {
    if (call == row.call) {
      return &row.errors;
    }
  }
  return nullptr;
}

// The trace= list: every call of the table, so that a call's position
// counts as strace's when= counts it.
std::string TracedNames() {
  std::string names;
  for (const CallErrors& row : Errors) {
    names += names.empty() ? "" : ",";
    names += row.call;
  }
  return names;
}

// ----- the kinds of save -----

enum class Where { Scratch, ExFat, Fat32 };
enum class Old {
  Plain,         // root's own file, mode 0640
  AclOfAnother,  // another user's file with a POSIX ACL: carried, and its owner given
  Nobodys,       // nobody's file in nobody's folder, which nobody may write but not
                 // read (so not flush by itself), saved as nobody
  AppendOnly,    // in an append-only folder: written in place
};

struct SaveKind {
  const char* name;
  std::vector<std::string> args;
  Where where;
  Old old;
  bool load = false;                 // the input's reading swept too: it is the same in every kind
  const char* linux_only = nullptr;  // what of Linux the kind needs, which the plain POSIX build does not use
};

void PrintTo(const SaveKind& kind, std::ostream* out) { *out << kind.name; }

const SaveKind Kinds[] = {
    {"Replace", {"in", "out"}, Where::Scratch, Old::Plain, true},
    {"NewOutput", {"in", "new"}, Where::Scratch, Old::Plain},
    {"InPlace", {"in"}, Where::Scratch, Old::Plain},
    {"AclOfAnotherUser", {"in", "out"}, Where::Scratch, Old::AclOfAnother, false, "extended attributes"},
    {"NobodyInAWriteOnlyFolder",
     {"in", "out"},
     Where::Scratch,
     Old::Nobodys,
     false,
     "folders opened by path only"},
    {"AppendOnlyFolder", {"in", "out"}, Where::Scratch, Old::AppendOnly, false, "unnamed new files"},
    {"ExFat", {"in", "out"}, Where::ExFat, Old::Plain},
    {"Fat32", {"in", "out"}, Where::Fat32, Old::Plain},
};

// One injection: a call, which of that name, and its error; `through` set
// fails the same call again at that later count with the same error
// (strace keeps one injection per call name).
struct Fault {
  std::string call;
  int nth = 0;
  std::string error;
  int through = 0;

  [[nodiscard]] std::string Option() const {
    std::string when = std::to_string(nth);
    if (through > nth) {
      when += ".." + std::to_string(through) + "+" + std::to_string(through - nth);
    }
    return "inject=" + call + ":error=" + error + ":when=" + when;
  }
  [[nodiscard]] std::string Name() const {
    return call + "#" + std::to_string(nth) + (through > nth ? "&#" + std::to_string(through) : "") + ":" +
           error;
  }
};

// A traced run: what the user saw, and the calls it made.
struct TracedRun {
  Outcome outcome;
  std::vector<Call> calls;
  std::string log;  // as strace wrote it: each failed call's error with its text
};

// The reasons the save gives in its own words, where no call's error says
// it (messages.hpp).
const char* const OwnReasons[] = {
    messages::AppendOnlyNeedsUnnamedFile, messages::NameTooLongForTemporary,
    messages::EveryFreshNameTaken,        messages::NoUnnamedFilesHere,
    messages::NoUnnamedFilesOnThisSystem, messages::NoProcForUnnamedFile,
    messages::NoFileSystemFlush,
};

// The call's descriptor, as strace shows it first in its arguments ("5"), or
// "" where the call takes none.
std::string DescriptorOf(const Call& call) {
  const std::size_t end = call.arguments.find('<');
  if (end == std::string::npos || end == 0 || call.arguments.find_first_not_of("0123456789") != end) {
    return "";
  }
  return call.arguments.substr(0, end);
}

// A file's bytes, read in large pieces: the sweep reads the files of a
// thousand runs, where a byte at a time would cost more than the runs.
Bytes Contents(const fs::path& path) {
  Bytes bytes(static_cast<std::size_t>(fs::file_size(path)));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw std::runtime_error("cannot read " + path.string());
  }
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

bool IsFlush(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }
bool IsWrite(const Call& call) { return call.name == "write" || call.name == "pwrite64"; }
// The tool's own line on stderr is no step of the save.
bool IsTheMessage(const Call& call) { return IsWrite(call) && DescriptorOf(call) == "2"; }

class Scene {
 public:
  explicit Scene(const SaveKind& kind) : kind_(kind) {
    if (kind.where == Where::ExFat || kind.where == Where::Fat32) {
      mounted_ = std::make_unique<MountedImage>(kind.where == Where::ExFat ? ExFat : Fat32);
      missing_ = mounted_->missing();
      folder_ = mounted_->dir();
    } else {
      folder_ = scratch_.path();
    }
    if (missing_.empty() && !Shell("command -v strace >/dev/null")) {
      missing_ = "strace is missing";
    }
    if (missing_.empty() && kind.old != Old::Plain && !IsRoot()) {
      missing_ = "needs root, to give files to other users and make a folder append-only";
    }
    if (!missing_.empty()) {
      return;
    }
    folder_ = fs::canonical(folder_);
    fs::permissions(logs_.path(), static_cast<fs::perms>(0777));  // written by the tool's user
    if (kind.old == Old::Nobodys) {
      fs::permissions(folder_, static_cast<fs::perms>(0300));
      EXPECT_EQ(chown(folder_.c_str(), Nobody, NoGroup), 0);
    }
    Stage();
    if (kind.old == Old::AclOfAnother) {
      if (!Shell("setfacl -m u:" + std::to_string(Nobody) + ":rw " + Quoted(folder_ / "out") +
                 " 2>/dev/null")) {
        missing_ = "setfacl is missing (package acl), or the scratch file system keeps no ACLs";
        return;
      }
      acl_.resize(4096);
      const ssize_t got =
          getxattr((folder_ / "out").c_str(), "system.posix_acl_access", acl_.data(), acl_.size());
      if (got <= 0) {
        missing_ = "the access list set could not be read back";
        return;
      }
      acl_.resize(static_cast<std::size_t>(got));
    }
    if (kind.old == Old::AppendOnly) {
      append_only_ = std::make_unique<AppendOnlyFlag>(folder_);
      if (!append_only_->set()) {
        missing_ = AppendOnlyMissing;
      }
    }
    if (!NewOutput()) {
      old_ = Identity(folder_ / Output());
    }
  }

  [[nodiscard]] const std::string& missing() const { return missing_; }
  [[nodiscard]] std::string Output() const { return kind_.args.back(); }
  [[nodiscard]] bool OutputIsInput() const { return kind_.args.size() == 1; }
  [[nodiscard]] bool NewOutput() const { return Output() == "new"; }

  // The input and the old output, alone in the folder, as they were.
  void Stage() {
    std::set<std::string> names = Names(folder_);
    const bool strays = names != std::set<std::string>{"in", "out"};
    if (strays && append_only_ && append_only_->set()) {
      Quiet("chattr -a " + Quoted(folder_));
    }
    for (const std::string& name : names) {
      if (name != "in" && name != "out") {
        fs::remove_all(folder_ / name);
      }
    }
    if (strays && append_only_ && append_only_->set()) {
      Quiet("chattr +a " + Quoted(folder_));
    }
    Rewrite("in", input_, 0644);
    Rewrite("out", old_output_, 0640);
    if (kind_.old == Old::Nobodys) {
      Own(folder_ / "in", Nobody, NoGroup);
      Own(folder_ / "out", Nobody, NoGroup);
    } else if (kind_.old == Old::AclOfAnother) {
      Own(folder_ / "out", Daemon, Users);
      if (!acl_.empty()) {
        EXPECT_EQ(setxattr((folder_ / "out").c_str(), "system.posix_acl_access", acl_.data(), acl_.size(), 0),
                  0);
      }
    }
  }

  // One run of the tool with `faults`, traced.
  TracedRun Traced(const std::vector<Fault>& faults) {
    ToolRun run = RunIn(folder_, kind_.args);
    run.as_nobody = kind_.old == Old::Nobodys;
    // Only the table's calls stop the tool, the others pass strace's
    // seccomp filter: a run costs a quarter less. (strace 6.1 keeps error
    // injections under the filter, not signals or delays: none here.)
    std::vector<std::string> options{"-y", "--seccomp-bpf"};
    for (const Fault& fault : faults) {
      options.insert(options.end(), {"-e", fault.Option()});
    }
    run.wrapper = TraceTo(logs_ / "trace", TracedNames(), options);
    TracedRun traced{RunTool(run), {}, {}};
    traced.calls = CallsOn(logs_ / "trace");
    traced.log = Text(logs_ / "trace");
    return traced;
  }

  // Every promise, checked on what the run left and said by a run with
  // `faults`.
  void Judge(const TracedRun& run, const std::vector<Fault>& faults = {}) {
    const Outcome& outcome = run.outcome;
    const fs::path output = folder_ / Output();
    EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
    EXPECT_TRUE(outcome.exit_code == 0 || outcome.exit_code == 1) << "exit " << outcome.exit_code;
    EXPECT_EQ(outcome.out, "");

    const Bytes& image = image_;
    const Bytes& old = OutputIsInput() ? input_ : old_output_;
    enum class Holds { Nothing, Old, New, Mix } holds = Holds::Nothing;
    if (fs::exists(output)) {
      const Bytes bytes = Contents(output);
      holds = bytes == image ? Holds::New : bytes == old && !NewOutput() ? Holds::Old : Holds::Mix;
    }
    if (!OutputIsInput()) {
      EXPECT_EQ(Contents(folder_ / "in"), input_) << "the input changed";
    }
    std::set<std::string> strays = Names(folder_);
    strays.erase("in");
    strays.erase("out");
    strays.erase(Output());

    if (outcome.exit_code == 0) {
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(holds, Holds::New) << "exit 0 without the new image";
      EXPECT_EQ(strays, std::set<std::string>{}) << "exit 0 with a file left beside the output";
      ExpectFlushed(run.calls);
    } else {
      const std::string& line = outcome.err;
      EXPECT_TRUE(line.ends_with("\n") && std::count(line.begin(), line.end(), '\n') == 1)
          << "not one line: " << line;
      EXPECT_TRUE(line.starts_with("pairswap: " + Output() + ": ") || line.starts_with("pairswap: in: "))
          << "the line names neither file: " << line;
      // The reason: what the system said to a call of the run (the trace
      // shows each error's text), or the save's own words.
      const std::size_t from = line.find(": ", std::string("pairswap: ").size());
      const std::string reason =
          from == std::string::npos ? "" : line.substr(from + 2, line.find("; ") - from - 2);
      const std::string said = reason.ends_with("\n") ? reason.substr(0, reason.size() - 1) : reason;
      const bool own = std::any_of(std::begin(OwnReasons), std::end(OwnReasons),
                                   [&](const char* words) { return said == words; });
      EXPECT_TRUE(own || (!said.empty() && run.log.find(" (" + said + ")") != std::string::npos))
          << "a reason no call was given: " << line;
      const bool says_changed = line.find("in place") != std::string::npos ||
                                line.find("was written") != std::string::npos ||
                                line.find("is there") != std::string::npos;
      const bool says_incomplete = line.find("incomplete") != std::string::npos;
      switch (holds) {
        case Holds::Nothing:
          EXPECT_TRUE(NewOutput()) << "the output is gone: " << line;
          EXPECT_FALSE(says_changed || says_incomplete) << "no output, yet the line says one: " << line;
          break;
        case Holds::Old:
          EXPECT_FALSE(says_changed || says_incomplete)
              << "the old file is there, yet the line says: " << line;
          break;
        case Holds::New:
          // Written in place, a failure may call it incomplete (it may be,
          // on disk); put in place whole by a rename, never.
          EXPECT_TRUE(says_changed || (says_incomplete && WroteInPlace(run)))
              << "the new image is there, unsaid: " << line;
          EXPECT_FALSE(says_incomplete && !WroteInPlace(run)) << "renamed whole, said incomplete: " << line;
          break;
        case Holds::Mix:
          EXPECT_TRUE(WroteInPlace(run)) << "a mix, and nothing was written in place";
          EXPECT_TRUE(says_incomplete) << "the output is neither old nor new, unsaid: " << line;
          break;
      }
      const bool says_left = line.find("could not be removed:") != std::string::npos;
      EXPECT_EQ(says_left, !strays.empty()) << "what was left: " << line;
      EXPECT_LE(strays.size(), 1U);
      for (const std::string& stray : strays) {
        EXPECT_NE(line.find(stray), std::string::npos) << stray << " left, unsaid: " << line;
      }
    }
    if (holds == Holds::New && !NewOutput() && !ToldAbsent(run, faults)) {
      ExpectIdentityKept(output);
    }
  }

  // Whether a fault told the save that something of the old file is not
  // there: the output's name ("no such file": the save makes a new output,
  // with the mode any new file takes, which replaces a file that appeared
  // meanwhile as such a file), or its attributes (none, or none on this
  // file system: nothing to carry). Told so, the save is not asked to keep
  // what it was told is not there.
  [[nodiscard]] bool ToldAbsent(const TracedRun& run, const std::vector<Fault>& faults) const {
    const std::string name = "\"" + Output() + "\"";
    const auto hit = [&](const Fault& fault, const std::string& mark) {
      return std::any_of(run.calls.begin(), run.calls.end(), [&](const Call& call) {
        return call.name == fault.call && !call.ok && call.arguments.find(mark) != std::string::npos;
      });
    };
    return std::any_of(faults.begin(), faults.end(), [&](const Fault& fault) {
      const bool attribute = fault.call == "flistxattr" || fault.call == "fgetxattr";
      return (fault.error == "ENOENT" && hit(fault, name)) || fault.error == "ENODATA" ||
             (attribute && fault.error == "EOPNOTSUPP");
    });
  }

  // A run that wrote the output itself (in place), rather than through a
  // new file: a write on the output's own path.
  [[nodiscard]] bool WroteInPlace(const TracedRun& run) const {
    const std::string output = (folder_ / Output()).string();
    return std::any_of(run.calls.begin(), run.calls.end(),
                       [&](const Call& call) { return IsWrite(call) && call.on == output; });
  }

 private:
  struct Kept {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
  };

  static Kept Identity(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777)};
  }

  // A file put back as staged: made again (fusefat cannot truncate a file),
  // or, in an append-only folder, where no name can go, written over.
  void Rewrite(const std::string& name, const Bytes& bytes, unsigned mode) {
    const fs::path path = folder_ / name;
    if (fs::exists(path) && Contents(path) == bytes) {
      return;
    }
    if (!append_only_) {
      fs::remove(path);
    }
    WriteBytes(path, bytes, mode);
  }

  // Exit 0: the last write of the image was flushed, by its descriptor or
  // its file system's flush, and every name given or removed after it was
  // flushed with its folder (or the file system) after that.
  void ExpectFlushed(const std::vector<Call>& calls) const {
    std::optional<std::size_t> last_write;
    std::optional<std::size_t> last_name;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      if (call.ok && IsWrite(call) && !IsTheMessage(call)) {
        last_write = i;
      }
      if (call.ok && (IsNaming(call) || call.name == "unlinkat")) {
        last_name = i;
      }
    }
    ASSERT_TRUE(last_write.has_value()) << "exit 0, and no write of the image";
    const std::string fd = DescriptorOf(calls[*last_write]);
    bool data_flushed = false;
    for (std::size_t i = *last_write + 1; i < calls.size() && !data_flushed; ++i) {
      const Call& call = calls[i];
      if (call.name == "close" && DescriptorOf(call) == fd) {
        break;
      }
      data_flushed = call.ok && ((IsFlush(call) && DescriptorOf(call) == fd) || call.name == "syncfs");
    }
    EXPECT_TRUE(data_flushed) << "exit 0, and the image's last write was not flushed";
    if (last_name && *last_name > *last_write) {
      bool folder_flushed = false;
      for (std::size_t i = *last_name + 1; i < calls.size() && !folder_flushed; ++i) {
        const Call& call = calls[i];
        folder_flushed = call.ok && ((IsFlush(call) && call.on == folder_.string()) || call.name == "syncfs");
      }
      EXPECT_TRUE(folder_flushed) << "exit 0, and the folder was not flushed after the last name changed";
    }
  }

  // The new image where the old file was has the old file's owner, group,
  // mode and access list (where the medium keeps them).
  void ExpectIdentityKept(const fs::path& output) const {
    if (kind_.where != Where::Scratch) {
      return;  // FAT32 and exFAT show the mount's for every file
    }
    const Kept now = Identity(output);
    EXPECT_EQ(now.uid, old_.uid);
    EXPECT_EQ(now.gid, old_.gid);
    EXPECT_EQ(now.mode, old_.mode);
    if (!acl_.empty()) {
      std::vector<char> acl(4096);
      const ssize_t got = getxattr(output.c_str(), "system.posix_acl_access", acl.data(), acl.size());
      acl.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      EXPECT_EQ(acl, acl_) << "the access list was not kept";
    }
  }

  const SaveKind& kind_;
  ScratchDir scratch_;
  ScratchDir logs_;
  std::unique_ptr<MountedImage> mounted_;
  std::unique_ptr<AppendOnlyFlag> append_only_;
  fs::path folder_;
  std::string missing_;
  std::vector<char> acl_;
  Kept old_;
  const Bytes input_ = Pattern(300001);
  const Bytes old_output_ = Pattern(4321, 7);
  const Bytes image_ = Converted(input_);
};

// Which of its name each call of a trace is (1 for the first), as strace's
// when= counts them.
std::vector<int> Counts(const std::vector<Call>& calls) {
  std::map<std::string, int> seen;
  std::vector<int> nth;
  nth.reserve(calls.size());
  for (const Call& call : calls) {
    nth.push_back(++seen[call.name]);
  }
  return nth;
}

// Where the sweep starts: at the input's open (the loader's calls before it
// are no part of the run's work), or, where the input's reading is not
// swept, right after the input is closed.
std::size_t SweepStart(const std::vector<Call>& calls, bool load) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "openat" && calls[i].arguments.find("\"in\"") != std::string::npos) {
      if (load) {
        return i;
      }
      for (std::size_t j = i + 1; j < calls.size(); ++j) {
        if (calls[j].name == "close" &&
            DescriptorOf(calls[j]) == calls[i].result.substr(0, calls[i].result.find('<'))) {
          return j + 1;
        }
      }
      break;
    }
  }
  ADD_FAILURE() << "the input was never opened and closed";
  return calls.size();
}

// The calls after index `from`, as names and results: the way a run went.
std::vector<std::string> WayAfter(const std::vector<Call>& calls, std::size_t from) {
  std::vector<std::string> way;
  for (std::size_t i = from + 1; i < calls.size(); ++i) {
    if (!IsTheMessage(calls[i])) {
      way.push_back(calls[i].name + (calls[i].ok ? "" : "!"));
    }
  }
  return way;
}

// The index of the call that `fault` hit in a run's trace.
std::optional<std::size_t> Hit(const std::vector<Call>& calls, const Fault& fault) {
  const std::vector<int> nth = Counts(calls);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == fault.call && nth[i] == fault.nth) {
      return i;
    }
  }
  return std::nullopt;
}

// Whether a failure of `call` may send the save another way: the new file's
// making (an open that creates), its naming, its identity, the rename. The
// looks before them answer facts, which the single faults try.
bool ChoosesTheRoad(const Call& call) {
  static const std::set<std::string> road{"linkat",    "renameat",  "renameat2",  "fchmod",      "fchown",
                                          "fsetxattr", "fgetxattr", "flistxattr", "fremovexattr"};
  const bool creates = call.name == "openat" && (call.arguments.find("O_CREAT") != std::string::npos ||
                                                 call.arguments.find("O_TMPFILE") != std::string::npos);
  return creates || road.contains(call.name);
}

class Sweep : public ::testing::TestWithParam<SaveKind> {};

TEST_P(Sweep, EveryCallFailingKeepsThePromises) {
  if (GetParam().linux_only != nullptr) {
    SKIP_ON_PLAIN_POSIX(GetParam().linux_only);
  }
  Scene scene(GetParam());
  if (!scene.missing().empty()) {
    GTEST_SKIP() << scene.missing();
  }
  const TracedRun clean = scene.Traced({});
  ASSERT_EQ(clean.outcome.exit_code, 0) << clean.outcome.err;
  scene.Judge(clean);
  const std::size_t start = SweepStart(clean.calls, GetParam().load);
  const std::vector<int> nth = Counts(clean.calls);

  // Single faults: each call of the save, each error it can give.
  struct Detour {
    Fault fault;
    TracedRun run;
    std::size_t at;
  };
  std::vector<Detour> detours;
  std::set<std::vector<std::string>> ways;
  int singles = 0;
  for (std::size_t i = start; i < clean.calls.size(); ++i) {
    const Call& call = clean.calls[i];
    const std::vector<const char*>* errors = ErrorsOf(call.name);
    if (errors == nullptr) {
      continue;
    }
    for (const char* error : *errors) {
      const Fault fault{call.name, nth[i], error};
      SCOPED_TRACE(std::string(GetParam().name) + ", " + fault.Name() + " (" + call.arguments.substr(0, 60) +
                   ")");
      // A medium may go another way now and then without a fault (Debian
      // 13's fusefat refuses a rename over a file at times only): a run
      // that never reached the call is judged, and tried again.
      TracedRun run;
      std::optional<std::size_t> at;
      for (int attempt = 0; attempt < 3 && !at; ++attempt) {
        scene.Stage();
        run = scene.Traced({fault});
        ++singles;
        scene.Judge(run, {fault});
        at = Hit(run.calls, fault);
        if (at && run.calls[*at].ok) {
          at.reset();
        }
      }
      if (!at) {
        ADD_FAILURE() << "the fault missed: three runs went another way before it";
        continue;
      }
      // Another way: a step that chooses the save's road (the new file's
      // making, its naming, its identity, the rename) failed, and the run
      // went on otherwise than the clean one and still saved or wrote in
      // place. One run of each such way is met by later faults: the first
      // error that led there stands for the others.
      std::vector<std::string> way = WayAfter(run.calls, *at);
      const std::vector<std::string> tail = WayAfter(clean.calls, i);
      const bool retried = !way.empty() && way.front() == call.name &&
                           std::equal(way.begin() + 1, way.end(), tail.begin(), tail.end());
      const bool detoured = ChoosesTheRoad(call) && way != tail && !retried &&
                            (run.outcome.exit_code == 0 || scene.WroteInPlace(run));
      if (detoured && ways.insert(way).second) {
        detours.push_back({fault, std::move(run), *at});
      }
    }
  }
  EXPECT_GT(singles, 0) << "the clean run made none of the table's calls";
  std::cout << GetParam().name << ": " << singles << " single faults, " << detours.size()
            << " ways the save went instead\n";

  // Pairs: each detour, and a failure of each later call of its way.
  int pairs = 0;
  for (const Detour& detour : detours) {
    const std::vector<int> counts = Counts(detour.run.calls);
    for (std::size_t j = detour.at + 1; j < detour.run.calls.size(); ++j) {
      const Call& call = detour.run.calls[j];
      const std::vector<const char*>* errors = ErrorsOf(call.name);
      if (errors == nullptr || IsTheMessage(call)) {
        continue;
      }
      for (std::size_t e = 0; e < std::min(PairedErrors, errors->size()); ++e) {
        const std::string error = (*errors)[e];
        std::vector<Fault> faults{detour.fault};
        if (call.name == detour.fault.call) {
          if (error != detour.fault.error) {
            continue;  // one injection per call name: the same error again
          }
          faults.front().through = counts[j];
        } else {
          faults.push_back({call.name, counts[j], error});
        }
        std::string name = detour.fault.Name();
        if (faults.size() == 2) {
          name += " then " + faults.back().Name();
        } else {
          name = faults.front().Name();
        }
        SCOPED_TRACE(std::string(GetParam().name) + ", " + name);
        scene.Stage();
        const TracedRun run = scene.Traced(faults);
        ++pairs;
        scene.Judge(run, faults);
      }
    }
  }
  std::cout << GetParam().name << ": " << pairs << " pairs of faults\n";
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, Sweep, ::testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pairswap::testing
