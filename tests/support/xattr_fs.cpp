// A small FUSE file system for the tests: the folder it is mounted on, as it
// was before (opened first, then mounted over), with every extended
// attribute kept in memory, system.* ones among them, as a network share
// shows its ACLs (system.nfs4_acl, system.cifs_acl).
//
//   pairswap_xattr_fs [--unlisted NAME]... [--refusals FILE] DIR
//
// An attribute named with --unlisted is read and set by name but left out of
// every list, as the cifs client leaves out system.cifs_acl. Each line of
// FILE, read at every setting of an attribute, is a name and an errno number:
// setting that attribute is refused with it, so that a test can make the new
// file unable to take one after giving it to the old file. Runs until it is
// unmounted.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One instance lives on main's stack for as long as the mount does, and the handlers share it. The
// attributes are keyed by the path as FUSE passes it, with its leading slash ("/out"), not by
// inode, so Create, Unlink and Rename have to keep the map in step with the folder.
struct State {
  int base = -1;  // the folder under the mount
  std::set<std::string> unlisted;
  std::string refusals;
  std::map<std::string, std::map<std::string, std::string>> attributes;  // by path
};

// Works only inside a FUSE callback, where the context of the current request exists; its
// private_data is the pointer that Init returned.
State& Fs() { return *static_cast<State*>(fuse_get_context()->private_data); }

// A path of the mount, relative to the folder under it.
std::string Under(const char* path) { return path[1] == '\0' ? std::string(".") : std::string(path + 1); }

// FUSE wants a negative errno for a failure: -1 with ENOENT (2) becomes -2, while a count of 512
// passes through. Wrap the system call directly, before another call can overwrite errno.
int Result(int returned) { return returned < 0 ? -errno : returned; }

// The first line that names the attribute decides: "user.a 28" makes this return -28 for user.a.
// When the file cannot be opened no line is read, and nothing is refused.
int Refusal(const char* name) {
  std::ifstream lines(Fs().refusals);
  std::string refused;
  int error = 0;
  while (lines >> refused >> error) {
    if (refused == name) {
      return -error;
    }
  }
  return 0;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* file) {
  // With an open handle the descriptor is asked, which still answers after the file's name has
  // been removed.
  if (file != nullptr) {
    return Result(fstat(static_cast<int>(file->fh), info));
  }
  return Result(fstatat(Fs().base, Under(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mode) { return Result(faccessat(Fs().base, Under(path).c_str(), mode, 0)); }

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
            fuse_readdir_flags /*flags*/) {
  const int fd = openat(Fs().base, Under(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    // Saved first, because close may change errno. Once fdopendir succeeds the stream owns the
    // descriptor, and closedir closes both.
    const int error = errno;
    close(fd);
    return -error;
  }
  while (const dirent* entry = readdir(folder)) {
    // An offset of 0 tells libfuse that the whole folder is handed over in one pass, so the offset
    // asked for can be ignored.
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(folder);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const int fd = openat(Fs().base, Under(path).c_str(), file->flags & ~O_NOFOLLOW, 0);
  if (fd < 0) {
    return -errno;
  }
  // The descriptor travels in fh to the calls made on the open file, until Release closes it.
  file->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  const int fd = openat(Fs().base, Under(path).c_str(), file->flags | O_CREAT, mode);
  if (fd < 0) {
    return -errno;
  }
  // A file created here starts with no attributes, whatever the map still held for its path.
  Fs().attributes.erase(path);
  file->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  return Result(static_cast<int>(pread(static_cast<int>(file->fh), buffer, size, offset)));
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  return Result(static_cast<int>(pwrite(static_cast<int>(file->fh), buffer, size, offset)));
}

int Release(const char* /*path*/, fuse_file_info* file) { return Result(close(static_cast<int>(file->fh))); }

int Fsync(const char* /*path*/, int data_only, fuse_file_info* file) {
  const int fd = static_cast<int>(file->fh);
  return Result(data_only != 0 ? fdatasync(fd) : fsync(fd));
}

int Truncate(const char* path, off_t length, fuse_file_info* file) {
  if (file != nullptr) {
    return Result(ftruncate(static_cast<int>(file->fh), length));
  }
  const int fd = openat(Fs().base, Under(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  // The result is taken before close, which could replace the errno of a failed ftruncate.
  const int cut = Result(ftruncate(fd, length));
  close(fd);
  return cut;
}

int Chmod(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  return Result(fchmodat(Fs().base, Under(path).c_str(), mode, 0));
}

int Chown(const char* path, uid_t user, gid_t group, fuse_file_info* /*file*/) {
  return Result(fchownat(Fs().base, Under(path).c_str(), user, group, AT_SYMLINK_NOFOLLOW));
}

int Utimens(const char* path, const timespec times[2], fuse_file_info* /*file*/) {
  return Result(utimensat(Fs().base, Under(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Unlink(const char* path) {
  const int removed = Result(unlinkat(Fs().base, Under(path).c_str(), 0));
  // Only a removal that succeeded drops the attributes; a file that stays keeps them.
  if (removed == 0) {
    Fs().attributes.erase(path);
  }
  return removed;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  // renameat takes no flags, so a request such as RENAME_NOREPLACE is turned down rather than
  // carried out as a plain, replacing rename.
  if (flags != 0) {
    return -EINVAL;
  }
  const int renamed = Result(renameat(Fs().base, Under(from).c_str(), Fs().base, Under(to).c_str()));
  if (renamed == 0) {
    auto& attributes = Fs().attributes;
    auto moved = attributes.extract(from);
    // The target's entry goes even when the source had none, or the new file would show the
    // attributes of the one it replaced. It also has to go before the insert, which does not
    // overwrite an existing key.
    attributes.erase(to);
    if (!moved.empty()) {
      moved.key() = to;
      attributes.insert(std::move(moved));
    }
  }
  return renamed;
}

int StatFs(const char* /*path*/, struct statvfs* info) { return Result(fstatvfs(Fs().base, info)); }

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  // Checked before anything is touched, so a refused setting leaves the old value in place.
  if (const int refused = Refusal(name); refused != 0) {
    return refused;
  }
  auto& attributes = Fs().attributes[path];
  const bool there = attributes.contains(name);
  // With neither flag set, the value is created or replaced as needed.
  if (((flags & XATTR_CREATE) != 0 && there) || ((flags & XATTR_REPLACE) != 0 && !there)) {
    return (flags & XATTR_CREATE) != 0 ? -EEXIST : -ENODATA;
  }
  // Built with its length, since a value may contain zero bytes.
  attributes[name] = std::string(value, size);
  return 0;
}

int GetXattr(const char* path, const char* name, char* value, size_t size) {
  const auto file = Fs().attributes.find(path);
  if (file == Fs().attributes.end() || !file->second.contains(name)) {
    return -ENODATA;
  }
  const std::string& held = file->second.at(name);
  // Size 0 only asks for the length. For a value of 20 bytes, size 0 gives 20, size 10 gives
  // -ERANGE, and size 64 copies 20 bytes and returns 20.
  if (size == 0) {
    return static_cast<int>(held.size());
  }
  if (size < held.size()) {
    return -ERANGE;
  }
  std::memcpy(value, held.data(), held.size());
  return static_cast<int>(held.size());
}

int ListXattr(const char* path, char* list, size_t size) {
  std::string names;
  if (const auto file = Fs().attributes.find(path); file != Fs().attributes.end()) {
    for (const auto& [name, value] : file->second) {
      if (!Fs().unlisted.contains(name)) {
        names += name;
        // Each name ends in a zero byte that counts towards the size: "user.a" and "user.b" take
        // 14 bytes.
        names += '\0';
      }
    }
  }
  if (size == 0) {
    return static_cast<int>(names.size());
  }
  if (size < names.size()) {
    return -ERANGE;
  }
  std::memcpy(list, names.data(), names.size());
  return static_cast<int>(names.size());
}

int RemoveXattr(const char* path, const char* name) {
  // The refusals hold for removing an attribute as well as for setting it.
  if (const int refused = Refusal(name); refused != 0) {
    return refused;
  }
  return Fs().attributes[path].erase(name) != 0 ? 0 : -ENODATA;
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  // Callers see the inode numbers of the underlying files, as GetAttr reports them, instead of
  // ones libfuse makes up.
  config->use_ino = 1;
  config->hard_remove = 1;  // no .fuse_hidden names for files removed while open
  // With the three timeouts at 0 the kernel asks again instead of answering from remembered
  // attributes and names.
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  // What is returned here becomes private_data for the later callbacks, so Fs() depends on it.
  return fuse_get_context()->private_data;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  // The -s option keeps libfuse to one thread, which is why the handlers use the shared map
  // without a lock.
  std::vector<char*> fuse_args{argv[0], const_cast<char*>("-s"), const_cast<char*>("-o"),
                               const_cast<char*>("fsname=pairswap_xattr_fs")};
  const char* dir = nullptr;
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--unlisted" && at + 1 < argc) {
      state.unlisted.insert(argv[++at]);
    } else if (arg == "--refusals" && at + 1 < argc) {
      // Opened only later, by Refusal, when fuse_main has gone to the background and changed to
      // the root folder, so the path should be absolute.
      state.refusals = argv[++at];
    } else {
      dir = argv[at];
    }
  }
  if (dir == nullptr) {
    std::fputs("usage: pairswap_xattr_fs [--unlisted NAME]... [--refusals FILE] DIR\n", stderr);
    return 2;
  }
  // Must come before the mount: this descriptor keeps pointing at the covered folder, while
  // opening the path afterwards would lead back into this file system.
  state.base = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state.base < 0) {
    std::perror(dir);
    return 1;
  }
  fuse_args.push_back(const_cast<char*>(dir));
  // Operations left null, such as mkdir and symlink, are answered by libfuse with ENOSYS.
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.access = Access;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.truncate = Truncate;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.utimens = Utimens;
  operations.unlink = Unlink;
  operations.rename = Rename;
  operations.statfs = StatFs;
  operations.setxattr = SetXattr;
  operations.getxattr = GetXattr;
  operations.listxattr = ListXattr;
  operations.removexattr = RemoveXattr;
  operations.init = Init;
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, &state);
}
